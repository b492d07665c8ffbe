#pragma once
// The shell's plug-in operations ("plugin:<name>|<op>"): one table of every operation, each
// naming the windows it is granted to and, where it reaches outside, its scope. Only
// allow-grants exist; a window that an operation does not name is refused. Operations run on
// the main thread after the grant and the scope were checked; those that take time run as a
// task on the run time (`answer_later`).
//
// A plug-in is a file below plugins/ that defines `std::vector<PluginOperation>
// <name>_operations()`, listed once in plugins/table.cpp:
//
//   std::vector<PluginOperation> app_operations() {
//       return {{"plugin:app|version", kAppWindows, answer_now([](PluginCall& call) {
//                    return core::CommandOutcome::ok(call.app.version());
//                })}};
//   }
#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/commands.hpp"
#include "shell/bridge.hpp"
#include "shell/plugins/operation.hpp"
#include "shell/windows.hpp"

namespace quelmo::shell {
class ShellApp;
}

namespace quelmo::shell::plugins {

/// The windows of the app that hold grants: the main window and the settings window.
inline constexpr std::array<std::string_view, 2> kAppWindows{"main", "settings"};
inline constexpr std::array<std::string_view, 1> kMainWindowOnly{"main"};
/// Operations that exist but that no window may call.
inline constexpr std::span<const std::string_view> kNoWindow{};

struct PluginCall {
    ShellApp& app;
    /// The window whose page called.
    ShellWindow& caller;
    const core::Json& args;
    /// Answers the call once, now or later, from any thread.
    Reply reply;
};

struct PluginOperation {
    std::string_view name;
    /// The labels of the windows that may call it.
    std::span<const std::string_view> windows;
    std::function<void(PluginCall&)> run;
    /// When the operation reaches outside (addresses, paths): the refusal text for arguments
    /// outside its scope, else nothing.
    std::optional<std::string> (*scope)(const core::Json& args) = nullptr;
};

/// An operation that answers as soon as it has run.
template <class F>
std::function<void(PluginCall&)> answer_now(F action) {
    return [action](PluginCall& call) { call.reply(action(call)); };
}

/// An operation that runs as a task on the run time and answers when the task ends.
std::function<void(PluginCall&)> answer_later(AsyncOperation operation);

/// An operation on a window: the one named by the argument "label", else the calling one;
/// rejected with "window not found" when no window has that label.
std::function<void(PluginCall&)> on_window(std::function<core::CommandOutcome(PluginCall&, ShellWindow&)> action);

/// Every operation, in table order.
std::span<const PluginOperation> plugin_operations();
/// The operation with this name, or null.
const PluginOperation* find_plugin_operation(std::string_view name);

}  // namespace quelmo::shell::plugins
