#include "shell/plugins/plugin.hpp"

#include "shell/shell_app.hpp"

namespace quelmo::shell {

std::optional<std::string> text_arg(const core::Json& args, std::string_view key) {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

core::CommandOutcome missing(std::string_view key) {
    return core::CommandOutcome::reject("missing or invalid argument `" + std::string(key) + "`");
}

std::function<void(PluginCall&)> on_window(std::function<core::CommandOutcome(PluginCall&, ShellWindow&)> action) {
    return [action = std::move(action)](PluginCall& call) {
        ShellWindow* window = &call.caller;
        if (auto label = text_arg(call.args, "label")) window = call.app.windows().find(*label);
        call.reply(window != nullptr ? action(call, *window) : core::CommandOutcome::reject("window not found"));
    };
}

}  // namespace quelmo::shell
