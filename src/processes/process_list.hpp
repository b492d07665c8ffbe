#pragma once
// A process-wide snapshot of the running processes, refreshed once a second, so that other
// modules can ask cheaply whether a program runs.
#include <chrono>
#include <string_view>

#include "core/runtime.hpp"
#include "core/tunable.hpp"

namespace quelmo::processes {

inline core::Tunable<std::chrono::milliseconds> refresh_interval{std::chrono::milliseconds(1000)};

/// Starts the refresh task (the module's start does this at start-up); returns at once.
void start_process_refresh_task();

/// True when a process in the snapshot has this name (case-sensitive, whole name; the kernel
/// keeps only the first 15 bytes of a longer one).
/// With `refresh`, the snapshot is re-read first.
core::Task<bool> is_process_running(std::string_view name, bool refresh);

}  // namespace quelmo::processes
