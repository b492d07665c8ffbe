#pragma once
// The road between the pages and the native side. A page posts {id, cmd, payload | bytes} as
// JSON text; the shell answers by calling reply(id, ok, value) in that page (a rejection
// carries the raw JSON value) and delivers events with event(name, payload) to pages that
// listen for the name. Names beginning "plugin:" are shell operations, checked against their
// grants; every other name goes to the command dispatcher. Only pages of the app's own origin
// are answered.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/commands.hpp"
#include "shell/windows.hpp"

namespace quelmo::shell {

class ShellApp;

/// Event names: letters, digits, "-", "/", ":" and "_".
bool valid_event_name(std::string_view name);

/// Answers one request, once, from any thread. The answer reaches the page only while the
/// window still shows the page that asked.
using Reply = std::function<void(core::CommandOutcome)>;

class Bridge {
public:
    Bridge(ShellApp& app, const core::Dispatcher& dispatcher) : app_(app), dispatcher_(dispatcher) {}

    /// A request text from a window's page (main thread).
    void on_page_message(ShellWindow& window, const std::string& text);
    /// Delivers an event to a window's page when it listens for the name (main thread).
    void deliver(ShellWindow& window, std::string_view name, const std::string& payload_json);
    /// Delivers an event to every window's listening page, from any thread. Returns an empty
    /// text, or why the event cannot be sent.
    std::string emit(std::string_view name, const std::string& payload_json);
    /// The answer road for a request of the page the window shows now (main thread).
    Reply reply_to(const ShellWindow& window, std::uint64_t request_id);

private:
    ShellApp& app_;
    const core::Dispatcher& dispatcher_;
};

}  // namespace quelmo::shell
