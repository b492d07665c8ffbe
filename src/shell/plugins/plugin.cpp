/*
 * Runs operations that need only their arguments, and resolves which window an operation acts on.
 * answer_later copies the arguments, moves the reply into a spawned task and replies when that
 * task ends. on_window acts on the window named by "label", or on the calling window when there is
 * no label.
 */
#include "shell/plugins/plugin.hpp"

#include "shell/shell_app.hpp"

namespace quelmo::shell::plugins {
namespace {

core::Task<void> run_and_reply(AsyncOperation operation, core::Json args, Reply reply) {
    auto task = operation(std::move(args));
    reply(co_await std::move(task));
}

}  // namespace

std::function<void(PluginCall&)> answer_later(AsyncOperation operation) {
    return [operation](PluginCall& call) { core::spawn(run_and_reply(operation, call.args, std::move(call.reply))); };
}

std::function<void(PluginCall&)> on_window(std::function<core::CommandOutcome(PluginCall&, ShellWindow&)> action) {
    return [action = std::move(action)](PluginCall& call) {
        ShellWindow* window = &call.caller;
        // A label that matches no window leaves null and the call is refused; it does not fall
        // back to the calling window.
        if (auto label = text_arg(call.args, "label")) window = call.app.windows().find(*label);
        call.reply(window != nullptr ? action(call, *window) : core::CommandOutcome::reject("window not found"));
    };
}

}  // namespace quelmo::shell::plugins
