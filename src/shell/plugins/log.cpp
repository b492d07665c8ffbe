// The pages' log records, written through the process's logging facade.
#include "core/log.hpp"

#include "core/json_forms.hpp"
#include "shell/plugins/plugin.hpp"

namespace quelmo::shell::plugins {
namespace {

core::CommandOutcome log_record(PluginCall& call) {
    const auto level = arg(call.args, "level");
    auto message = text_arg(call.args, "message");
    if (!level.is_number_unsigned() || level.get<std::uint64_t>() < 1 || level.get<std::uint64_t>() > 5)
        return invalid_argument("level");
    if (!message) return invalid_argument("message");
    const auto location = text_arg(call.args, "location");
    // The page's texts may hold anything, line feeds too; each record stays one line.
    const std::string target = location && !location->empty() ? "webview:" + core::escape_str(*location) : "webview";
    // The UI numbers levels from Trace 1 to Error 5, the facade the other way round.
    core::log::write(static_cast<core::log::Level>(6 - level.get<int>()), target, core::escape_str(*message));
    return core::CommandOutcome::ok();
}

}  // namespace

std::vector<PluginOperation> log_operations() { return {{"plugin:log|log", kAppWindows, answer_now(log_record)}}; }

}  // namespace quelmo::shell::plugins
