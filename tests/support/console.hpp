#pragma once
// Test helper: drives quelmo-console, the core without a window, as a real child process.
#include <chrono>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "core/json_forms.hpp"
#include "support/child_process.hpp"

namespace quelmo::test {

class Console {
public:
    explicit Console(std::map<std::string, std::string> env = {}, std::vector<std::string> args = {});

    /// Sends one command and returns its answer line ({"result": ..} or {"error": ..}); events
    /// that arrive meanwhile are kept for `next_event`.
    core::Json call(const std::string& name, const core::Json& args = core::Json::object(),
                    std::chrono::milliseconds timeout = std::chrono::seconds(20));
    /// Sends a raw request line without waiting.
    void send_line(const std::string& line);
    /// Reads one answer (skipping and keeping events).
    core::Json read_answer(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    /// The next event with this wire name (earlier kept events first); null JSON on timeout.
    core::Json next_event(const std::string& wire_name, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    /// Every event line received so far, in order (kept ones not yet taken).
    const std::vector<core::Json>& pending_events() const { return events_; }
    /// Reads whatever is pending for a while, keeping events.
    void drain(std::chrono::milliseconds duration);
    ChildProcess& process() { return process_; }

private:
    ChildProcess process_;
    void keep(core::Json line);

    std::vector<core::Json> events_;
    std::vector<core::Json> answers_;
};

}  // namespace quelmo::test
