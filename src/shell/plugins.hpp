#pragma once
// The shell's plug-in operations ("plugin:<name>|<op>"), run on the main thread after the
// grants were checked.
#include <optional>
#include <string_view>

#include "core/commands.hpp"
#include "shell/shell_app.hpp"

namespace quelmo::shell {

/// The outcome of the operation, or nothing when the shell has no such operation.
std::optional<core::CommandOutcome> call_plugin(ShellApp& app, ShellWindow& caller, std::string_view operation,
                                                const core::Json& args);

/// Event names: letters, digits, "-", "/", ":" and "_".
bool valid_event_name(std::string_view name);

}  // namespace quelmo::shell
