// Received datagrams as the receiver reads them and the value texts the UI gets.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "osc/osc_decode.hpp"
#include "osc/receiver.hpp"

using namespace quelmo::osc;

namespace {

// Appends one to four NULs to reach the next multiple of four. A text already on a multiple of
// four gets four, so the string always ends in a NUL.
std::string padded(std::string text) {
    text.append(4 - text.size() % 4, '\0');
    return text;
}

// Views the string's bytes as unsigned bytes for the decoder, without copying.
DecodedPacket decode(const std::string& bytes) {
    return decode_packet(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Reduces a packet to one comparable line: the malformed reason, "bundle", or kind=value pairs
// with null for values that have no text.
std::string kinds(const std::string& bytes) {
    const auto packet = decode(bytes);
    if (const auto* bad = std::get_if<Malformed>(&packet)) return "malformed: " + bad->reason;
    if (std::holds_alternative<DecodedBundle>(packet)) return "bundle";
    std::string out;
    for (const auto& value : args_to_osc_values(std::get<DecodedMessage>(packet).arguments))
        out += (out.empty() ? "" : " ") + value.kind + "=" + value.value.value_or("null");
    return out;
}

}  // namespace

// The datagram size must be a multiple of four, every field must fit, and nothing may follow the
// last argument. Tags i, f, s, T and F map to kinds; other known tags, blobs and a bracketed array
// each give one unsupported entry. The last case has a nonzero byte in the tag field's padding and
// is refused.
TEST(OscReceive, DatagramsDecodeStrictly) {
    const std::string eight(8, '\x01');
    struct Case {
        std::string bytes;
        std::string result;
    };
    const Case cases[] = {
        {padded("/a") + padded(",ifsTF") + std::string("\xff\xff\xff\xfd", 4) + std::string("\x3f\x00\x00\x00", 4) +
             padded("hi"),
         "int=-3 float=0.5 string=hi boolean=true boolean=false"},
        {padded("/a") + padded(","), ""},
        {padded("/a") + padded(",hdtcrmNIS") + eight + eight + eight + "1234" + "1234" + "1234" + padded("sym"),
         "unsupported=null unsupported=null unsupported=null unsupported=null unsupported=null unsupported=null "
         "unsupported=null unsupported=null unsupported=null"},
        {padded("/a") + padded(",b[ii]f") + std::string("\0\0\0\x05", 4) + padded("12345") + "1234" + "1234" +
             std::string("\x3f\x80\0\0", 4),
         "unsupported=null unsupported=null float=1"},
        {padded("#bundle") + eight + std::string("\0\0\0\x08", 4) + padded("/a") + padded(","), "bundle"},
        {"", "malformed: empty datagram"},
        {"/a\0", "malformed: size is not a multiple of four"},
        {"abcd", "malformed: address does not begin with '/'"},
        {"/abc", "malformed: unterminated address"},
        {padded("/a"), "malformed: missing or unterminated type tags"},
        {padded("/a") + padded("ii"), "malformed: type tags do not begin with ','"},
        {padded("/a") + padded(",Z"), "malformed: unknown type tag 'Z'"},
        {padded("/a") + padded(",ii") + "1234", "malformed: int32 argument is cut short"},
        {padded("/a") + padded(",s") + "abcd", "malformed: string argument is unterminated"},
        {padded("/a") + padded(",b") + std::string("\0\0\0\x09", 4) + "12345678", "malformed: blob is cut short"},
        {padded("/a") + padded(",[i") + "1234", "malformed: unbalanced array tags"},
        {padded("/a") + padded(",i") + "12345678", "malformed: bytes after the last argument"},
        {padded("/a") + std::string(",\0\0\x01", 4), "malformed: missing or unterminated type tags"},
    };
    for (const auto& c : cases) EXPECT_EQ(kinds(c.bytes), c.result) << c.result;
}

// Floats are written in plain decimal with the shortest digits that read back as the same float.
// So 0.1f prints 0.1, 1e20f prints all 21 digits, and −0 keeps its sign; NaN and the infinities
// have fixed spellings.
TEST(OscReceive, FloatsAreWrittenOutWithoutExponent) {
    const std::pair<float, const char*> cases[] = {
        {1.0f, "1"},
        {0.1f, "0.1"},
        {1e20f, "100000000000000000000"},
        {-0.0f, "-0"},
        {std::numeric_limits<float>::quiet_NaN(), "NaN"},
        {-std::numeric_limits<float>::infinity(), "-inf"},
        {std::numeric_limits<float>::infinity(), "inf"},
        {1e-7f, "0.0000001"},
    };
    for (auto [value, text] : cases) EXPECT_EQ(args_to_osc_values({value})[0].value, text) << text;
    // Written as -2147483647 - 1 because 2147483648 does not fit in an int before the minus is
    // applied.
    EXPECT_EQ(args_to_osc_values({std::int32_t{-2147483647 - 1}})[0].value, "-2147483648");
}
