#pragma once
// The belt's procedures on the treadmill the driver holds, through its connection's control
// point, which runs them one at a time: a newer speed takes the place of a speed still waiting,
// and a stop drops every procedure still waiting and goes next (control_point.hpp). Error codes:
// "DEVICE_NOT_CONNECTED", a code of the characteristic lookup, "SUPERSEDED" (dropped before it
// was written), "WRITE_COMMAND_FAILED", "CONTROL_POINT_REJECTED".
#include "core/result.hpp"
#include "core/runtime.hpp"

namespace quelmo::ftms {

core::Task<core::Status> send_reset_command();
core::Task<core::Status> send_start_command();
core::Task<core::Status> send_stop_command();
core::Task<core::Status> send_pause_command();
/// The speed is held to the connection's supported range (see encode_target_speed).
core::Task<core::Status> send_set_target_speed_command(double kmh);

/// Stops the belt of a held treadmill now: whatever waits is dropped and the stop is the next
/// procedure written; its answer is waited for only briefly. Nothing when none is held.
core::Task<void> halt_belt();

}  // namespace quelmo::ftms
