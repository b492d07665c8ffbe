#pragma once
// Start-up, the setup step, the start-up task and shut-down of the process.
#include <chrono>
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

/// How long the modules' halts may take together.
inline constexpr std::chrono::milliseconds kHaltLimit{1000};

/// The way out for the modules, on exit and after a panic on the main thread: every module's
/// halt at once (belts stop), then each module's stop in reverse order within its limit.
/// Blocks the calling thread until that has ended, and never longer than the limits allow.
void shut_down_modules();

/// What the process does when its event loop ends: records "app_exited" and sends the queued
/// usage events, waiting for the sending to end.
void on_exit();

/// The whole life of the process; returns its exit code.
int run(int argc, const char* const* argv);

}  // namespace quelmo::app
