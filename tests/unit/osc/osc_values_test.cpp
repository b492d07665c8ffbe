// Reading the UI's value texts and the OSC message encoding, byte for byte.
#include "osc/osc_values.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

using quelmo::osc::convert_values;
using quelmo::osc::encode_message;
using quelmo::osc::OscArgument;
using quelmo::osc::SupportedOscType;
using T = SupportedOscType;

namespace {

// Writes each byte as two lowercase hex digits and a space, then drops the final space; an empty
// input gives an empty string.
std::string hex(const std::string& bytes) {
    std::string out;
    char buf[4];
    for (unsigned char c : bytes) {
        // buf holds the two digits, the space and the terminating NUL of snprintf.
        std::snprintf(buf, sizeof buf, "%02x ", c);
        out += buf;
    }
    if (!out.empty()) out.pop_back();
    return out;
}

// Returns the error code text in place of the hex, so a failed conversion shows as a mismatch.
std::string encoded(const std::string& address, std::vector<T> types, std::vector<std::string> values) {
    auto arguments = convert_values(types, values);
    if (!arguments) return arguments.error();
    return hex(encode_message(address, *arguments));
}

}  // namespace

// The expected bytes show the layout: the address with a NUL padded to four, then a comma-led tag
// string padded to four, then each argument big-endian. For example, "/input/Vertical" is 15
// bytes, and its NUL makes 16; ",f" plus two NULs makes 4; the float adds 4, for 24 bytes in all.
TEST(OscEncoding, MessagesArePaddedToFourBytesWithTagsAndBigEndianData) {
    struct Case {
        std::string address;
        std::vector<T> types;
        std::vector<std::string> values;
        std::string bytes;
    };
    // Padding always adds at least one NUL, so "/x/y" gets four. Pairs go only as far as the
    // shorter list, so "/p" with a value but no type encodes just the bare comma tag. An empty
    // address still takes four NULs, and true adds a tag but no data.
    const Case cases[] = {
        {"/input/Vertical",
         {T::FLOAT},
         {"0.5"},
         "2f 69 6e 70 75 74 2f 56 65 72 74 69 63 61 6c 00 2c 66 00 00 3f 00 00 00"},
        {"/x/y",
         {T::INT, T::BOOLEAN, T::STRING},
         {"-1", "true", "hi"},
         "2f 78 2f 79 00 00 00 00 2c 69 54 73 00 00 00 00 ff ff ff ff 68 69 00 00"},
        {"", {T::FLOAT}, {"1"}, "00 00 00 00 2c 66 00 00 3f 80 00 00"},
        {"/p", {}, {"x"}, "2f 70 00 00 2c 00 00 00"},
        // Surplus types are ignored; false carries no data; a 4-byte string gets 4 NULs.
        {"/b", {T::BOOLEAN, T::INT}, {"false"}, "2f 62 00 00 2c 46 00 00"},
        {"/s",
         {T::STRING, T::INT, T::INT},
         {"abcd", "1"},
         "2f 73 00 00 2c 73 69 00 61 62 63 64 00 00 00 00 00 00 00 01"},
        {"no-slash", {T::INT}, {"+5"}, "6e 6f 2d 73 6c 61 73 68 00 00 00 00 2c 69 00 00 00 00 00 05"},
    };
    for (const auto& c : cases) EXPECT_EQ(encoded(c.address, c.types, c.values), c.bytes) << c.address;
}

// Each row pairs a type and a text with the code expected on refusal.
TEST(OscValues, TextsConvertOrGiveTheirTypesCode) {
    struct Case {
        T type;
        std::string text;
        const char* code;  // nullptr: accepted
    };
    // Ints take an optional sign and decimal digits, with leading zeros allowed, within the signed
    // 32-bit range; spaces, fractions and exponents are refused. Floats take decimal forms with an
    // optional exponent and either side of the point empty, plus signed NaN, inf and Infinity;
    // hex, commas, spaces, cut exponents and nan with a payload are refused. Booleans take only
    // lowercase true or false. Strings take any text without an embedded NUL.
    const Case cases[] = {
        {T::INT, "+5", nullptr},
        {T::INT, "-2147483648", nullptr},
        {T::INT, "2147483647", nullptr},
        {T::INT, "007", nullptr},
        {T::INT, "5.0", "INVALID_INT_VALUE"},
        {T::INT, "1e3", "INVALID_INT_VALUE"},
        {T::INT, " 5", "INVALID_INT_VALUE"},
        {T::INT, "", "INVALID_INT_VALUE"},
        {T::INT, "-", "INVALID_INT_VALUE"},
        {T::INT, "2147483648", "INVALID_INT_VALUE"},
        {T::INT, "-2147483649", "INVALID_INT_VALUE"},
        {T::INT, "99999999999999999999", "INVALID_INT_VALUE"},
        {T::FLOAT, "0.5", nullptr},
        {T::FLOAT, ".5", nullptr},
        {T::FLOAT, "5.", nullptr},
        {T::FLOAT, "-1e-3", nullptr},
        {T::FLOAT, "NaN", nullptr},
        {T::FLOAT, "-Infinity", nullptr},
        {T::FLOAT, "+inf", nullptr},
        {T::FLOAT, "1E+2", nullptr},
        {T::FLOAT, "abc", "INVALID_FLOAT_VALUE"},
        {T::FLOAT, ".", "INVALID_FLOAT_VALUE"},
        {T::FLOAT, "1,5", "INVALID_FLOAT_VALUE"},
        {T::FLOAT, "0x10", "INVALID_FLOAT_VALUE"},
        {T::FLOAT, "1e", "INVALID_FLOAT_VALUE"},
        {T::FLOAT, " 1", "INVALID_FLOAT_VALUE"},
        {T::FLOAT, "", "INVALID_FLOAT_VALUE"},
        {T::FLOAT, "nan(1)", "INVALID_FLOAT_VALUE"},
        {T::FLOAT, "infinit", "INVALID_FLOAT_VALUE"},
        {T::BOOLEAN, "true", nullptr},
        {T::BOOLEAN, "false", nullptr},
        {T::BOOLEAN, "True", "INVALID_BOOL_VALUE"},
        {T::BOOLEAN, "TRUE", "INVALID_BOOL_VALUE"},
        {T::BOOLEAN, "1", "INVALID_BOOL_VALUE"},
        {T::BOOLEAN, "", "INVALID_BOOL_VALUE"},
        {T::STRING, "", nullptr},
        {T::STRING, "a b\n", nullptr},
        {T::STRING, std::string("a\0b", 3), "INVALID_STRING_VALUE"},
    };
    for (const auto& c : cases) {
        auto result = convert_values({c.type}, {c.text});
        if (c.code == nullptr) {
            EXPECT_TRUE(result.ok()) << c.text;
        } else {
            ASSERT_FALSE(result.ok()) << c.text;
            EXPECT_EQ(result.error(), c.code) << c.text;
        }
    }
    // The first failing pair decides, even after a valid one.
    auto mixed = convert_values({T::FLOAT, T::INT, T::BOOLEAN}, {"1", "x", "y"});
    ASSERT_FALSE(mixed.ok());
    EXPECT_EQ(mixed.error(), "INVALID_INT_VALUE");
}

// Each text must round to the nearest float32, checked by bit pattern. Magnitudes beyond the range
// become infinities of the same sign, values below the smallest subnormal become zeros of the same
// sign, and 1e-45 reaches the smallest subnormal.
TEST(OscValues, FloatTextsRoundToTheNearestF32AndSaturate) {
    const std::pair<const char*, std::uint32_t> cases[] = {
        {"1e40", 0x7f800000},
        {"-1e40", 0xff800000},
        {"-0", 0x80000000},
        {"1e-50", 0x00000000},
        {"-1e-50", 0x80000000},
        {"0.1", 0x3dcccccd},
        {"3.4028235e38", 0x7f7fffff},
        {"1e-45", 0x00000001},
        {"0.00000000000000000000000000000000000000000000000001", 0},
        {"340282356779733661637539395458142568448", 0x7f800000},
        {"1.0000000596046448", 0x3f800001},
    };
    // Comparing bit patterns tells −0 from +0, which a float equality would not.
    for (auto [text, bits] : cases) {
        auto value = quelmo::osc::parse_float_text(text);
        ASSERT_TRUE(value) << text;
        EXPECT_EQ(std::bit_cast<std::uint32_t>(*value), bits) << text;
    }
    // NaN is checked with isnan, since its bit pattern is not fixed here.
    EXPECT_TRUE(std::isnan(*quelmo::osc::parse_float_text("nan")));
}

// Texts are quoted with escapes, and each argument is named by its kind around its value.
TEST(OscValues, DebugFormsQuoteTextsAndNameKinds) {
    EXPECT_EQ(quelmo::osc::debug_types({T::FLOAT, T::INT}), "[FLOAT, INT]");
    EXPECT_EQ(quelmo::osc::debug_texts({"a\"b", "1"}), R"(["a\"b", "1"])");
    const std::vector<OscArgument> arguments{std::int32_t{3}, 0.5f, true, std::string("x\n")};
    EXPECT_EQ(quelmo::osc::debug_arguments(arguments), R"([Int(3), Float(0.5), Bool(true), String("x\n")])");
}
