#pragma once
// Where the page may send HTTP requests: plain http to the loopback host by the name
// "localhost" or "127.0.0.1", on any port, with any path and query. The address is parsed as
// libcurl parses it for the request, so what is checked is what is fetched; user info is
// refused ("http://127.0.0.1:x@evil.example/" names the host evil.example). The requests
// never go through a proxy, whatever the environment says: they would leave the loopback.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/tunable.hpp"

namespace quelmo::shell::plugins {

/// Each request's time in all, and for the connection when the page gives no limit.
inline core::Tunable<std::chrono::milliseconds> fetch_limit{std::chrono::seconds(30)};
/// A response body larger than this fails its read ("the response is larger than 1048576
/// bytes"), counted after decoding, so a small gzip body cannot unpack past it.
inline constexpr std::uint64_t kMaxFetchBodyBytes = 1 << 20;
/// Requests one window may hold at once. When it is full, a new request lets go of the
/// window's oldest request that nobody waits on (its body unread); when every one is awaited,
/// the new request is refused with "too many requests in flight".
inline core::Tunable<std::size_t> max_requests_per_window{64};

/// Empty when allowed, else "url not allowed on the configured scope: <url>".
std::optional<std::string> check_http_scope(std::string_view url);

}  // namespace quelmo::shell::plugins
