#pragma once
// Strict readers for address texts as peers and the UI write them: no host names, no IPv6, no
// blanks, nothing before or after.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quelmo::core {

/// An IPv4 address in dotted-decimal form: four numbers 0-255, each of one to three digits
/// without a leading zero (a lone 0 is allowed).
std::optional<std::array<std::uint8_t, 4>> parse_ipv4(std::string_view text);

/// A decimal port 0-65535: one or more ASCII digits (leading zeros allowed), with an optional
/// leading '+' when `allow_plus`.
std::optional<std::uint16_t> parse_port(std::string_view text, bool allow_plus = false);

struct Ipv4Endpoint {
    std::array<std::uint8_t, 4> address{};
    std::uint16_t port = 0;
    bool operator==(const Ipv4Endpoint&) const = default;
    bool is_loopback() const { return address[0] == 127; }
};

/// "a.b.c.d:port", both parts as above (the port without '+').
std::optional<Ipv4Endpoint> parse_ipv4_endpoint(std::string_view text);

}  // namespace quelmo::core
