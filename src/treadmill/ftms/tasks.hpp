#pragma once
// The background tasks of a connection: the Treadmill Data task (which tells the connection's
// BeltMotion the speed and, through its stream, when every value arrived), the Fitness Machine
// Status task (which tells it the stopping statuses), the control point's answers (from the
// linking on) and the disconnect watch; the silence watch is in silence_watch.hpp. The data and status tasks report
// to the UI until the silence watch takes the connection for lost. Each ends by itself once its
// connection is no longer held or its stream ends; the module's stop ends the rest.
#include <memory>

#include "treadmill/ftms/state.hpp"
#include "treadmill/ready.hpp"

namespace quelmo::ftms {

core::Task<void> treadmill_data_task(std::shared_ptr<Held> held, std::shared_ptr<treadmill::ReadyChannel> ready);
core::Task<void> machine_status_task(std::shared_ptr<Held> held, std::shared_ptr<treadmill::ReadyChannel> ready);
/// The control point of a link of `device`, whose indications it turns on with a task of the
/// connections' that subscribes to them (the write to the descriptor that turns them on, which a
/// treadmill may answer late or never) and hands each one to it until they end.
std::shared_ptr<ControlPoint> make_control_point(std::shared_ptr<ble::Device> device);
core::Task<void> watch_ftms_disconnect(std::shared_ptr<Held> held);

/// What the UI learns when a held treadmill's link is gone: its speed range forgotten, then the
/// false connection event. The caller has taken it out of the device slot, and its state and
/// range with it.
void report_lost();

}  // namespace quelmo::ftms
