#pragma once
// The background tasks of a connection: the Treadmill Data task (which tells the connection's
// BeltMotion the speed and, through its stream, when every value arrived), the Fitness Machine
// Status task (which tells it the stopping statuses), the control point's answers and the
// disconnect watch; the silence watch is in silence_watch.hpp. The data and status tasks report
// to the UI until the silence watch takes the connection for lost. Each ends by itself once its
// connection is no longer held or its stream ends; the module's stop ends the rest.
#include <memory>

#include "treadmill/ftms/state.hpp"
#include "treadmill/ready.hpp"

namespace quelmo::ftms {

core::Task<void> treadmill_data_task(std::shared_ptr<Held> held, std::shared_ptr<treadmill::ReadyChannel> ready);
core::Task<void> machine_status_task(std::shared_ptr<Held> held, std::shared_ptr<treadmill::ReadyChannel> ready);
/// Turns the control point's indications on and starts the task that hands each one to the
/// connection's control point; tells the control point whether they are on (without them every
/// procedure counts its acknowledged write as done). True when they are.
core::Task<bool> turn_control_point_answers_on(std::shared_ptr<Held> held);
core::Task<void> watch_ftms_disconnect(std::shared_ptr<Held> held);

/// What the UI learns when a held treadmill's link is gone: its speed range forgotten, then the
/// false connection event. The caller has taken it out of the device slot, and its state and
/// range with it.
void report_lost();

}  // namespace quelmo::ftms
