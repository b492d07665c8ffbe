/*
 * Parses address texts by hand, digit by digit, without any library number parsing. Each reader
 * returns nullopt at the first character or part that breaks its form.
 */
#include "core/net_text.hpp"

namespace quelmo::core {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::optional<std::uint8_t> parse_octet(std::string_view text) {
    if (text.empty() || text.size() > 3) return std::nullopt;
    // Rejects leading zeros: "0" passes, "01" and "007" fail; three digits can still reach 999, so
    // the 255 check follows.
    if (text.size() > 1 && text.front() == '0') return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (!is_digit(c)) return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 255) return std::nullopt;
    return static_cast<std::uint8_t>(value);
}

}  // namespace

std::optional<std::array<std::uint8_t, 4>> parse_ipv4(std::string_view text) {
    std::array<std::uint8_t, 4> out{};
    for (std::size_t i = 0; i < 4; ++i) {
        const std::size_t dot = text.find('.');
        const bool last = i == 3;
        // The first three parts must end at a dot and the last must not: "1.2.3" fails at the
        // third part, "1.2.3.4.5" at the fourth.
        if (last != (dot == std::string_view::npos)) return std::nullopt;
        auto octet = parse_octet(text.substr(0, dot));
        if (!octet) return std::nullopt;
        out[i] = *octet;
        if (!last) text.remove_prefix(dot + 1);
    }
    return out;
}

std::optional<std::uint16_t> parse_port(std::string_view text, bool allow_plus) {
    if (allow_plus && !text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        if (!is_digit(c)) return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Checked after each digit, so a long text stops before overflowing; "00080" gives 80.
        if (value > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

std::optional<Ipv4Endpoint> parse_ipv4_endpoint(std::string_view text) {
    // Splits at the first colon; everything after it goes to the port, so a second colon fails
    // there.
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto address = parse_ipv4(text.substr(0, colon));
    auto port = parse_port(text.substr(colon + 1));
    if (!address || !port) return std::nullopt;
    return Ipv4Endpoint{*address, *port};
}

}  // namespace quelmo::core
