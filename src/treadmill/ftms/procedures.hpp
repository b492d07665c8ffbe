#pragma once
// The belt's procedures on the treadmill the driver holds, through its connection's control
// point, which runs them one at a time: a newer speed takes the place of a speed still waiting,
// and a stop drops every procedure still waiting and goes next (control_point.hpp). Once a way
// out has begun only the stop is written. Error codes: "DEVICE_NOT_CONNECTED", a code of the
// characteristic lookup, "SUPERSEDED" (dropped before it was written), "STOPS_ONLY" (not a stop,
// on a way out), "WRITE_COMMAND_FAILED", "CONTROL_POINT_REJECTED".
#include "core/result.hpp"
#include "core/runtime.hpp"

namespace quelmo::ftms {

core::Task<core::Status> send_reset_command();
core::Task<core::Status> send_start_command();
/// Also while no treadmill is held but a connect is bringing one up: its set-up writes a stop
/// first, and while its link is up the stop goes to it at once.
core::Task<core::Status> send_stop_command();
core::Task<core::Status> send_pause_command();
/// The speed is held to the connection's supported range (see encode_target_speed).
core::Task<core::Status> send_set_target_speed_command(double kmh);

/// Stops the belt of a held treadmill now: whatever waits is dropped and the stop is the next
/// procedure written; its answer is waited for only briefly. A treadmill a connect is bringing up
/// gets its stop as send_stop_command gives it; nothing when there is none.
core::Task<void> halt_belt();

}  // namespace quelmo::ftms
