// Application information: name, version and identifier of the fixed configuration.
#include "shell/plugins/plugin.hpp"
#include "shell/shell_app.hpp"

namespace quelmo::shell::plugins {

// Builds the three application-information operations, each registered with kAppWindows and
// answered at once from the running shell: the shell's version, and the product name and
// identifier read from its context.
std::vector<PluginOperation> app_operations() {
    using core::CommandOutcome;
    return {
        {"plugin:app|version", kAppWindows,
         answer_now([](PluginCall& call) { return CommandOutcome::ok(call.app.version()); })},
        {"plugin:app|name", kAppWindows,
         answer_now([](PluginCall& call) { return CommandOutcome::ok(call.app.context().product_name); })},
        {"plugin:app|identifier", kAppWindows,
         answer_now([](PluginCall& call) { return CommandOutcome::ok(call.app.context().identifier); })},
    };
}

}  // namespace quelmo::shell::plugins
