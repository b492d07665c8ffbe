/*
 * Builds 128-bit UUIDs as 16 bytes in the order their text prints: from a 16-bit short UUID set
 * into the base UUID, or from the canonical dashed text, and turns them back into lowercase dashed
 * text.
 */
#include <cctype>

#include "platform/ble/ble.hpp"

namespace quelmo::ble {
namespace {

// 0000XXXX-0000-1000-8000-00805F9B34FB with XXXX zero.
constexpr std::array<std::uint8_t, 16> kBaseUuid = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                    0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// The short value fills bytes 2 and 3, high byte first. Example: 0x180D sets byte 2 to 0x18 and
// byte 3 to 0x0D, which is the XXXX of the base.
Uuid Uuid::from_u16(std::uint16_t short_uuid) {
    Uuid uuid{kBaseUuid};
    uuid.bytes[2] = static_cast<std::uint8_t>(short_uuid >> 8);
    uuid.bytes[3] = static_cast<std::uint8_t>(short_uuid & 0xFF);
    return uuid;
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
    // Only the canonical 8-4-4-4-12 form: BlueZ always reports that one.
    if (text.size() != 36) return std::nullopt;
    Uuid uuid;
    std::size_t byte = 0;
    // Dashes must sit at 8, 13, 18 and 23. The other 32 characters pair into 16 bytes, so byte
    // never passes 15. Hex digits may be upper or lower case.
    for (std::size_t i = 0; i < text.size();) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        const int high = hex_value(text[i]);
        const int low = i + 1 < text.size() ? hex_value(text[i + 1]) : -1;
        if (high < 0 || low < 0) return std::nullopt;
        uuid.bytes[byte++] = static_cast<std::uint8_t>(high * 16 + low);
        i += 2;
    }
    return uuid;
}

std::string Uuid::to_string() const {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Dashes go before bytes 4, 6, 8 and 10, which gives the 8-4-4-4-12 groups that parse
        // accepts. Output is always lowercase.
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += kHex[bytes[i] >> 4];
        text += kHex[bytes[i] & 0xF];
    }
    return text;
}

}  // namespace quelmo::ble
