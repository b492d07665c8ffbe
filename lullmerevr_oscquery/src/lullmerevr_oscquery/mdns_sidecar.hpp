#pragma once
// Control of the mDNS helper program: one run at a time, started in its discovery form
// (our pid) or its advertising form (pid, OSC port, OSCQuery HTTP port, service name). Its
// standard output is read line by line into the client's discovered endpoints; its word on
// whether mDNS works goes to the log in words, once when mDNS goes and once when it comes back.
// A run that ends by itself is restarted after a growing pause. Every operation is safe from
// any task.
#include <chrono>
#include <cstdint>
#include <string>

#include "core/result.hpp"
#include "core/runtime.hpp"
#include "core/tunable.hpp"
#include "lullmerevr_oscquery/models.hpp"

namespace lullmerevr_oscquery {

/// Pause before restarting a run that ended unasked; doubles per restart up to the maximum and
/// starts again from the first value after a run that lasted `sidecar_restart_reset_after`.
inline quelmo::core::Tunable<std::chrono::milliseconds> sidecar_restart_first_delay{std::chrono::seconds(1)};
inline quelmo::core::Tunable<std::chrono::milliseconds> sidecar_restart_max_delay{std::chrono::seconds(60)};
inline quelmo::core::Tunable<std::chrono::milliseconds> sidecar_restart_reset_after{std::chrono::seconds(60)};
/// Between the SIGTERM of a stop and the SIGKILL that follows when the run is still there.
inline quelmo::core::Tunable<std::chrono::milliseconds> sidecar_kill_delay{std::chrono::seconds(1)};

/// Stores the helper's path after checking that it names something that is not a directory
/// (relative paths are taken from the working directory). Logs nothing.
quelmo::core::Task<quelmo::core::Result<void, OSCQueryInitError>> set_sidecar_exe_path(std::string path);

/// Error texts of the three below: "NO_EXE_PATH", "SPAWN_FAILED", "NO_STDOUT"; each logged.
quelmo::core::Task<quelmo::core::Status> sidecar_enable_discovery();
quelmo::core::Task<quelmo::core::Status> sidecar_advertise(std::uint16_t osc_port, std::uint16_t http_port,
                                                           std::string service_name);
quelmo::core::Task<quelmo::core::Status> sidecar_unadvertise();

/// Stops the running helper and every task of the control for good (the program's exit): a
/// SIGTERM, and a SIGKILL when it has not ended in time. Nothing starts afterwards.
quelmo::core::Task<void> sidecar_shutdown();

}  // namespace lullmerevr_oscquery
