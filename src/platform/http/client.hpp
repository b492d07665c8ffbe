#pragma once
// HTTP(S) requests on libcurl's multi interface: Asio waits on curl's sockets and timer on one
// thread of the client's own, so no run-time worker ever blocks on the network or wakes for it.
// A connection whose exchange was read to its end is kept for the next request to the same
// server. One `Exchange` is one request in flight; its head and body are awaited by one task at
// a time. Thread-safe.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/runtime.hpp"

namespace quelmo::platform::http {

struct Header {
    std::string name;
    std::string value;
    bool operator==(const Header&) const = default;
};

struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<Header> headers;
    std::optional<std::string> body;
    /// Zero leaves curl's own default.
    std::chrono::milliseconds connect_timeout{0};
    /// The whole exchange, body included; zero for none.
    std::chrono::milliseconds total_timeout{0};
    /// Dropped when it stays below `low_speed_bytes` a second for `low_speed_time`; zero for never.
    long low_speed_bytes = 0;
    std::chrono::seconds low_speed_time{0};
    /// A larger body fails the exchange with "the response is larger than N bytes"; zero for no cap.
    std::uint64_t max_body_bytes = 0;
    /// Only https, for the request and every redirect, with TLS verification on.
    bool https_only = false;
    /// Trusted certificates in place of the system's (tests); empty for the system's.
    std::string ca_file;
    /// Redirects curl follows itself; zero answers the redirect response to the caller.
    long max_redirects = 0;
    /// Never through a proxy: curl otherwise takes one from `http_proxy` or `ALL_PROXY`, even
    /// for the loopback address.
    bool direct = false;
};

struct Head {
    long status = 0;
    std::vector<Header> headers;
    /// From Content-Length; absent when the server sent none.
    std::optional<std::uint64_t> content_length;
    /// Where a 3xx answer points (absolute), when it has a Location.
    std::string redirect_url;
};

class Exchange {
public:
    /// Starts the request at once.
    static std::shared_ptr<Exchange> start(Request request);
    ~Exchange();

    /// The response's status and headers, or why none came.
    core::Task<core::Result<Head>> head();
    /// The next part of the body: empty once the body is complete, an error when it broke off.
    core::Task<core::Result<std::string>> read();
    /// Ends the exchange; waiting and later calls answer "cancelled". Idempotent.
    void cancel();

    struct State;

private:
    explicit Exchange(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

/// The client's own thread. A task that does little but exchanges (a probe every second) runs
/// there, so its waits and the exchanges' completions wake that one thread and no other.
core::asio::any_io_executor client_executor();

/// The failure text of a cancelled exchange.
inline constexpr const char* kCancelled = "cancelled";

}  // namespace quelmo::platform::http
