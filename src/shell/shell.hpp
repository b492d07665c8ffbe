#pragma once
// The desktop shell: a GTK main loop with one frameless, transparent window per label, each
// showing the embedded web UI, and the road between the pages and the native side.
#include <functional>
#include <memory>
#include <optional>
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
    /// Puts the devices into a safe state (the belts stop); run when a page is lost with its
    /// web process, before the page loads again.
    std::function<core::Task<void>()> halt_devices;
    /// The way out when the display is lost: halts and stops the modules, blocking the main
    /// thread for a bounded time; the process ends right after it.
    std::function<void()> shut_down;
};

struct ShellEnd {
    int exit_code = 0;
    /// Another instance was running and got the start; nothing else ran.
    bool handed_over = false;
    /// The UI asked for a restart: the program starts again once this one has stopped.
    bool restart_requested = false;
    /// The program to start for the restart, when it is not this one (an installed update).
    std::optional<std::string> restart_program;
};

/// From now on SIGINT, SIGTERM and SIGHUP end the shell's loop as closing the main window does; one
/// that comes before the loop runs waits for it. They are caught by a handler, never blocked,
/// so the programs we start get them unblocked and with their default action. Call it first
/// thing on the main thread.
void catch_termination_signals();

/// Builds the shell and runs its loop on the calling (main) thread until the loop ends.
/// Panics when the shell cannot be built (no display).
ShellEnd run_shell(const ShellSetup& setup);

}  // namespace quelmo::shell
