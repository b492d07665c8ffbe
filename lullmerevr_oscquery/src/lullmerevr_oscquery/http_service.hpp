#pragma once
// The OSCQuery HTTP service on 127.0.0.1: an accept task and one task per connection, all
// ended by `stop`. Requests are answered by `answer_request`, which needs no socket.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/result.hpp"
#include "core/runtime.hpp"
#include "core/task_group.hpp"
#include "core/tunable.hpp"

namespace lullmerevr_oscquery {

/// A connection without a complete request this long after it opened or after its last answer
/// is closed.
inline quelmo::core::Tunable<std::chrono::milliseconds> http_idle_limit{std::chrono::seconds(10)};

class HttpService {
public:
    /// Binds 127.0.0.1 with a system-chosen port and starts accepting.
    static quelmo::core::Result<std::shared_ptr<HttpService>, std::error_code> start();
    std::uint16_t port() const { return port_; }
    /// Ends the accept task and every connection (their sockets close, requests under way get
    /// no answer); the port is free afterwards.
    quelmo::core::Task<void> stop();

    quelmo::core::TaskGroup tasks;

private:
    std::uint16_t port_ = 0;
};

struct HttpAnswer {
    unsigned status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool close = false;      // the connection closes after this answer
    bool no_answer = false;  // the connection closes without one
};

/// The answer to one request (method and target as received).
quelmo::core::Task<HttpAnswer> answer_request(std::string method, std::string target);

/// "Sun, 06 Nov 1994 08:49:37 GMT"
std::string imf_fixdate(std::chrono::system_clock::time_point time);

}  // namespace lullmerevr_oscquery
