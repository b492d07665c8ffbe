#pragma once
// The belt's procedures on the treadmill the driver holds, through its connection's control
// point, which runs them one at a time: a newer speed takes the place of a speed still waiting,
// and a stop drops every procedure still waiting and goes next (control_point.hpp). Once a way
// out has begun only the stop is written. Error codes: "DEVICE_NOT_CONNECTED", a code of the
// characteristic lookup, "SUPERSEDED" (dropped before it was written), "STOPS_ONLY" (not a stop,
// on a way out), "WRITE_COMMAND_FAILED", "CONTROL_POINT_REJECTED".
#include <memory>

#include "core/result.hpp"
#include "core/runtime.hpp"
#include "treadmill/ftms/state.hpp"

namespace quelmo::ftms {

core::Task<core::Status> send_reset_command();
core::Task<core::Status> send_start_command();
/// Goes where the device slot routes it in one step: to the held treadmill's control point; to a
/// device a connect is bringing up (while its link is up, at once, with the control point's
/// indications turned on first), its set-up writing one first too; or, with neither, owed to the
/// treadmill whose link went while it was held. A stop owed for later, or whose write missed a
/// treadmill whose link went, answers success: that treadmill's next set-up writes it first.
/// With no treadmill held, linked or lost it answers "DEVICE_NOT_CONNECTED".
core::Task<core::Status> send_stop_command();
core::Task<core::Status> send_pause_command();
/// The speed is held to the connection's supported range (see encode_target_speed).
core::Task<core::Status> send_set_target_speed_command(double kmh);

/// The stop a set-up writes first when one was owed to its treadmill: as send_stop_command gives
/// it to a held treadmill.
core::Task<core::Status> stop_held(std::shared_ptr<Held> held);

/// Stops the belt now as send_stop_command does, whatever waits dropped; its answer is waited for
/// only briefly. A stop that is only owed makes nobody wait.
core::Task<void> halt_belt();

}  // namespace quelmo::ftms
