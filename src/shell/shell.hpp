#pragma once
// The desktop shell: a GTK main loop with one frameless, transparent window per label, each
// showing the embedded web UI, and the road between the pages and the native side.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/app_handle.hpp"
#include "core/commands.hpp"
#include "shell/app_context.hpp"

namespace quelmo::shell {

struct ShellSetup {
    const AppContext& context;
    const core::Dispatcher& dispatcher;
    std::vector<std::string> args;
    /// Called once on the main thread when the loop runs and the main window exists.
    std::function<void(std::shared_ptr<core::AppHandle>)> on_ready;
};

struct ShellEnd {
    int exit_code = 0;
    /// Another instance was running and got the start; nothing else ran.
    bool handed_over = false;
    /// The UI asked for a restart: the program starts again once this one has stopped.
    bool restart_requested = false;
};

/// Builds the shell and runs its loop on the calling (main) thread until the loop ends.
/// Panics when the shell cannot be built (no display).
ShellEnd run_shell(const ShellSetup& setup);

}  // namespace quelmo::shell
