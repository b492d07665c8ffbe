#pragma once
// Start-up, the setup step, the start-up task and shut-down of the process.
#include <memory>
#include <string_view>

#include "core/app_handle.hpp"
#include "core/events.hpp"
#include "core/log.hpp"

namespace quelmo::app {

inline constexpr int kExitCodeSetupFailed = 1;

/// The setup step: logs the level, stores the application handle, mounts the event registry,
/// then runs the start-up task and blocks the calling thread until it has ended. A failed
/// start-up task asks the event loop to end with exit code 1.
void setup_app(core::log::Level level, core::EventRegistry registry, std::shared_ptr<core::AppHandle> app);

/// Stops the modules in reverse order, each within its limit; blocks the calling thread until
/// the stop path has ended.
void stop_modules();

/// What the process does when its event loop ends: records "app_exited" and sends the queued
/// usage events, waiting for the sending to end.
void on_exit();

/// The whole life of the process; returns its exit code.
int run(int argc, const char* const* argv);

}  // namespace quelmo::app
