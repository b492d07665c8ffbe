/*
 * Decodes one UDP datagram into an OSC message, a bundle marker, or a Malformed value that carries
 * a short reason. decode_packet first checks the size and the bundle header. It then uses a Reader
 * cursor over the bytes to take the address and the type-tag string, and walks the tags in order,
 * reading each argument's data from the same cursor. Tags that give the caller no value still
 * consume their data bytes, through fixed_size or the blob length, so later arguments stay
 * aligned. A packet is accepted only when the cursor ends exactly at the last byte.
 */
#include "osc/osc_decode.hpp"

#include <bit>
#include <cstring>
#include <optional>
#include <string_view>

namespace quelmo::osc {
namespace {

// Forward-only cursor over the datagram; every read checks the remaining length first and leaves
// the position unchanged when it fails.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    bool at_end() const { return at_ == bytes_.size(); }

    // A NUL-terminated text padded with NULs to a multiple of four.
    std::optional<std::string> text() {
        const auto* start = bytes_.data() + at_;
        const auto* nul = static_cast<const std::uint8_t*>(std::memchr(start, 0, bytes_.size() - at_));
        if (nul == nullptr) return std::nullopt;
        const std::size_t length = static_cast<std::size_t>(nul - start);
        // Length plus the terminating NUL, rounded up to four: "abc" (3) takes 4 bytes and "abcd"
        // (4) takes 8.
        const std::size_t padded = (length / 4 + 1) * 4;
        if (at_ + padded > bytes_.size()) return std::nullopt;
        // Every padding byte must be NUL; any other byte makes the text malformed.
        for (std::size_t i = length; i < padded; ++i)
            if (start[i] != 0) return std::nullopt;
        at_ += padded;
        return std::string(reinterpret_cast<const char*>(start), length);
    }
    std::optional<std::uint32_t> u32() {
        if (bytes_.size() - at_ < 4) return std::nullopt;
        std::uint32_t value = 0;
        // Big-endian, as OSC sends it: bytes 00 00 01 02 give 258.
        for (int i = 0; i < 4; ++i) value = (value << 8) | bytes_[at_ + i];
        at_ += 4;
        return value;
    }
    bool skip(std::size_t count) {
        if (bytes_.size() - at_ < count) return false;
        at_ += count;
        return true;
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

// Data bytes of the types that carry a fixed amount and are passed on as unsupported.
std::optional<std::size_t> fixed_size(char tag) {
    switch (tag) {
        case 'h':
        case 'd':
        case 't': return 8;
        case 'c':
        case 'r':
        case 'm': return 4;
        // Nil and infinitum carry a tag but no data bytes.
        case 'N':
        case 'I': return 0;
        default: return std::nullopt;
    }
}

}  // namespace

DecodedPacket decode_packet(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return Malformed{"empty datagram"};
    // OSC packets are padded to four bytes, so any other size is rejected before anything is read.
    if (bytes.size() % 4 != 0) return Malformed{"size is not a multiple of four"};
    // Checked before the address test, since a bundle starts with '#' rather than '/'; its
    // contents are not decoded.
    if (bytes.size() >= 8 && std::memcmp(bytes.data(), "#bundle\0", 8) == 0) return DecodedBundle{};
    if (bytes[0] != '/') return Malformed{"address does not begin with '/'"};
    Reader reader(bytes);
    auto address = reader.text();
    if (!address) return Malformed{"unterminated address"};
    auto tags = reader.text();
    if (!tags) return Malformed{"missing or unterminated type tags"};
    if (tags->empty() || tags->front() != ',') return Malformed{"type tags do not begin with ','"};

    DecodedMessage message{std::move(*address), {}};
    int array_depth = 0;
    // The leading ',' is skipped; each further character is one tag, and its data is read from
    // where the type-tag string ended.
    for (char tag : std::string_view(*tags).substr(1)) {
        if (tag == '[' || tag == ']') {
            array_depth += tag == '[' ? 1 : -1;
            if (array_depth < 0) return Malformed{"unbalanced array tags"};
            // Each opening tag adds an Unsupported('[') placeholder; a closing tag adds nothing.
            if (tag == '[') message.arguments.emplace_back(Unsupported{'['});
            continue;
        }
        // Values inside an array belong to that one unsupported argument.
        const bool in_array = array_depth > 0;
        // Data is still read for tags inside an array, so the cursor stays aligned, but add
        // discards their values.
        auto add = [&](ReceivedArgument argument) {
            if (!in_array) message.arguments.push_back(std::move(argument));
        };
        switch (tag) {
            case 'i': {
                auto value = reader.u32();
                if (!value) return Malformed{"int32 argument is cut short"};
                add(static_cast<std::int32_t>(*value));
                break;
            }
            case 'f': {
                auto value = reader.u32();
                if (!value) return Malformed{"float32 argument is cut short"};
                add(std::bit_cast<float>(*value));
                break;
            }
            case 's':
            case 'S': {
                auto value = reader.text();
                if (!value) return Malformed{"string argument is unterminated"};
                if (tag == 's') {
                    add(std::move(*value));
                } else {
                    add(Unsupported{tag});
                }
                break;
            }
            case 'T':
            // True and false live in the tag alone and consume no data bytes.
            case 'F': add(tag == 'T'); break;
            case 'b': {
                auto size = reader.u32();
                // The length word is followed by that many bytes, padded to four: a size of 5
                // skips 8. The 0x7fffffff cap keeps the rounding within 32 bits.
                if (!size || *size > 0x7fffffff || !reader.skip((*size + 3) / 4 * 4))
                    return Malformed{"blob is cut short"};
                add(Unsupported{tag});
                break;
            }
            default: {
                auto size = fixed_size(tag);
                if (!size) return Malformed{std::string("unknown type tag '") + tag + "'"};
                if (!reader.skip(*size)) return Malformed{std::string("'") + tag + "' argument is cut short"};
                add(Unsupported{tag});
            }
        }
    }
    if (array_depth != 0) return Malformed{"unbalanced array tags"};
    // Any leftover byte, NUL padding included, means the tags did not account for the whole
    // datagram.
    if (!reader.at_end()) return Malformed{"bytes after the last argument"};
    return message;
}

}  // namespace quelmo::osc
