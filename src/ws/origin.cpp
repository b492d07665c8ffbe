/*
 * Accepts a handshake with no Origin header, or with exactly one naming a loopback http host,
 * optionally followed by a port.
 */
#include "ws/origin.hpp"

#include <array>
#include <charconv>

namespace quelmo::ws {
namespace {

bool is_port(std::string_view digits) {
    if (digits.empty() || digits.size() > 5) return false;
    unsigned value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return error == std::errc{} && end == digits.data() + digits.size() && value <= 65535;
}

bool is_loopback_origin(std::string_view origin) {
    constexpr std::array<std::string_view, 2> kHosts = {"http://localhost", "http://127.0.0.1"};
    for (std::string_view host : kHosts) {
        if (!origin.starts_with(host)) continue;
        const std::string_view rest = origin.substr(host.size());
        if (rest.empty()) return true;
        return rest.front() == ':' && is_port(rest.substr(1));
    }
    return false;
}

}  // namespace

bool origin_allowed(const std::vector<std::string_view>& origin_headers) {
    if (origin_headers.empty()) return true;
    return origin_headers.size() == 1 && is_loopback_origin(origin_headers.front());
}

}  // namespace quelmo::ws
