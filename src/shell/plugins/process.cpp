// Ending and restarting the application. Granted to no window.
#include "shell/plugins/plugin.hpp"
#include "shell/shell_app.hpp"

namespace quelmo::shell::plugins {
namespace {

core::CommandOutcome process_exit(PluginCall& call) {
    // A missing code, a fraction such as 1.5, or text such as "2" all give 0. Integers beyond int
    // saturate at its ends.
    const core::Json code = arg(call.args, "code");
    call.app.request_exit(code.is_number_integer() ? saturated_int(code) : 0);
    return core::CommandOutcome::ok();
}

core::CommandOutcome process_restart(PluginCall& call) {
    // Answers ok at once; the restart itself is left to ShellApp::request_restart.
    call.app.request_restart();
    return core::CommandOutcome::ok();
}

}  // namespace

std::vector<PluginOperation> process_operations() {
    return {
        {"plugin:process|exit", kNoWindow, answer_now(process_exit)},
        {"plugin:process|restart", kNoWindow, answer_now(process_restart)},
    };
}

}  // namespace quelmo::shell::plugins
