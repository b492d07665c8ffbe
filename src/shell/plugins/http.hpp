#pragma once
// Where the page may send HTTP requests: plain http to the loopback host by the name
// "localhost" or "127.0.0.1", on any port, with any path and query. The address is parsed as
// libcurl parses it for the request, so what is checked is what is fetched; user info is
// refused ("http://127.0.0.1:x@evil.example/" names the host evil.example).
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/tunable.hpp"

namespace quelmo::shell::plugins {

/// Each request's time in all, and for the connection when the page gives no limit.
inline core::Tunable<std::chrono::milliseconds> fetch_limit{std::chrono::seconds(30)};

/// Empty when allowed, else "url not allowed on the configured scope: <url>".
std::optional<std::string> check_http_scope(std::string_view url);

}  // namespace quelmo::shell::plugins
