// The per-user directories of the application.
#include "core/paths.hpp"
#include "shell/plugins/plugin.hpp"

namespace quelmo::shell::plugins {
namespace {

core::CommandOutcome resolve_directory(PluginCall& call) {
    auto directory = text_arg(call.args, "directory");
    if (directory == "AppData") return core::CommandOutcome::ok(core::app_data_dir().string());
    if (directory == "AppLog") return core::CommandOutcome::ok(core::app_log_dir().string());
    return core::CommandOutcome::reject("unknown directory " + directory.value_or(""));
}

}  // namespace

std::vector<PluginOperation> path_operations() {
    return {{"plugin:path|resolve_directory", kAppWindows, answer_now(resolve_directory)}};
}

}  // namespace quelmo::shell::plugins
