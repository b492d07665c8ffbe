#pragma once
// A process-wide snapshot of the running processes, refreshed once a second, so that other
// modules can ask cheaply whether a program runs.
#include <chrono>
#include <string_view>

#include "core/runtime.hpp"

namespace quelmo::utils {

inline constexpr std::chrono::milliseconds kProcessRefreshInterval{1000};

/// Starts the refresh task (once per process); returns at once.
void start_process_refresh_task();

/// True when a process in the snapshot has exactly this name (case-sensitive, whole name).
/// With `refresh`, the snapshot is re-read first.
core::Task<bool> is_process_running(std::string_view name, bool refresh);

}  // namespace quelmo::utils
