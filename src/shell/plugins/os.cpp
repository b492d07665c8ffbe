// Operating-system facts.
#include "shell/os_info.hpp"
#include "shell/plugins/plugin.hpp"

namespace quelmo::shell::plugins {

// Every operation reads os_info() afresh on each call and ignores the arguments.
std::vector<PluginOperation> os_operations() {
    using core::CommandOutcome;
    // All four are granted to the main and settings windows and have no scope check.
    return {
        {"plugin:os|os_type", kAppWindows, answer_now([](PluginCall&) { return CommandOutcome::ok(os_info().type); })},
        {"plugin:os|version", kAppWindows,
         answer_now([](PluginCall&) { return CommandOutcome::ok(os_info().version); })},
        {"plugin:os|arch", kAppWindows, answer_now([](PluginCall&) { return CommandOutcome::ok(os_info().arch); })},
        {"plugin:os|family", kAppWindows, answer_now([](PluginCall&) { return CommandOutcome::ok(os_info().family); })},
    };
}

}  // namespace quelmo::shell::plugins
