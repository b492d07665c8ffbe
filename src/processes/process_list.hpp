#pragma once
// The running processes, read from the system only when a lookup needs them: a lookup answers
// from the last snapshot while it is fresh and reads the process table again once it is older.
// Nothing reads the table while nobody asks.
#include <chrono>
#include <string_view>

#include "core/runtime.hpp"
#include "core/tunable.hpp"

namespace quelmo::processes {

/// A lookup without `refresh` answers from a snapshot at most this old.
inline core::Tunable<std::chrono::milliseconds> max_snapshot_age{std::chrono::milliseconds(1000)};

/// True when a process in the snapshot has this name (case-sensitive, whole name; the kernel
/// keeps only the first 15 bytes of a longer one). The snapshot is read again first when it is
/// older than max_snapshot_age, or always with `refresh`.
core::Task<bool> is_process_running(std::string_view name, bool refresh);

}  // namespace quelmo::processes
