// Events between the pages: listen, stop listening, send to every window or to one.
#include "shell/plugins/plugin.hpp"
#include "shell/shell_app.hpp"

namespace quelmo::shell::plugins {
namespace {

using core::CommandOutcome;
using core::Json;

CommandOutcome listen(PluginCall& call) {
    auto event = text_arg(call.args, "event");
    if (!event || !valid_event_name(*event)) return invalid_argument("event");
    // Listening is counted per window and name: two listens for "saved" bring the count to 2, and
    // two unlistens are needed to bring it back to 0.
    ++call.caller.listeners[*event];
    return CommandOutcome::ok();
}

CommandOutcome unlisten(PluginCall& call) {
    auto event = text_arg(call.args, "event");
    if (!event || !valid_event_name(*event)) return invalid_argument("event");
    auto it = call.caller.listeners.find(*event);
    // Unlistening a name that was never listened to, or one already at zero, still answers ok; the
    // count never drops below zero.
    if (it != call.caller.listeners.end() && it->second > 0) --it->second;
    return CommandOutcome::ok();
}

CommandOutcome emit_all(PluginCall& call) {
    auto event = text_arg(call.args, "event");
    if (!event) return invalid_argument("event");
    // app.emit reports failure as text. An empty string means success, and any other text goes
    // back to the page as a refusal.
    const std::string failure = call.app.emit(*event, core::json_text(arg(call.args, "payload")));
    return failure.empty() ? CommandOutcome::ok() : CommandOutcome::reject(failure);
}

CommandOutcome emit_to(PluginCall& call) {
    auto event = text_arg(call.args, "event");
    auto target = text_arg(call.args, "target");
    if (!event || !valid_event_name(*event)) return invalid_argument("event");
    if (!target) return invalid_argument("target");
    // An unknown target label is not an error: the call answers ok and nothing is delivered.
    if (ShellWindow* window = call.app.windows().find(*target))
        call.app.bridge().deliver(*window, *event, core::json_text(arg(call.args, "payload")));
    return CommandOutcome::ok();
}

}  // namespace

std::vector<PluginOperation> event_operations() {
    return {
        {"plugin:event|listen", kAppWindows, answer_now(listen)},
        {"plugin:event|unlisten", kAppWindows, answer_now(unlisten)},
        {"plugin:event|emit", kAppWindows, answer_now(emit_all)},
        {"plugin:event|emit_to", kAppWindows, answer_now(emit_to)},
    };
}

}  // namespace quelmo::shell::plugins
