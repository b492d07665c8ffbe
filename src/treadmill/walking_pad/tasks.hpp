#pragma once
// The four background tasks of a WalkingPad connection. Each ends by itself once the device
// slot no longer holds its connection (or its stream ends); the module's stop ends the rest.
// The status poll is also the silence watch: a pad that sent no status for
// treadmill::silence_limit since the later of the poll's start and its last status is lost; the
// poll logs it, stops the belt and takes the link down as a disconnect on request does. The
// poll notes each request it writes, so that each status can tell whether it was asked after the
// latest start had been written. The command writer and the halt put one frame on the wire at a
// time; a start frame waits a moment in its slot for a stop on its way; once a way out has begun
// the writer writes nothing but a stop. A stop that misses the pad because its link went is
// owed to that pad, for its next set-up.
#include <chrono>
#include <memory>

#include "core/result.hpp"
#include "core/tunable.hpp"
#include "platform/ble/ble.hpp"
#include "treadmill/ready.hpp"
#include "treadmill/walking_pad/state.hpp"

namespace quelmo::walking_pad {

/// The treadmill's own pace; tests shorten them.
inline core::Tunable<std::chrono::milliseconds> status_request_interval{std::chrono::milliseconds(750)};
inline core::Tunable<std::chrono::milliseconds> writer_idle_check{std::chrono::milliseconds(16)};
inline core::Tunable<std::chrono::milliseconds> writer_pace{std::chrono::milliseconds(690)};
/// How long a start frame waits in its slot before it goes out: a stop asked in the game a moment
/// before the slot is still on its way through the page then, and must find the start unwritten.
/// A start is never that urgent; a belt started after its stop was asked is.
inline core::Tunable<std::chrono::milliseconds> start_hold{std::chrono::milliseconds(50)};

core::Task<void> status_notify_task(std::shared_ptr<Held> held, std::shared_ptr<treadmill::ReadyChannel> ready);
core::Task<void> status_poll_task(std::shared_ptr<Held> held);
core::Task<void> command_writer_task(std::shared_ptr<Held> held, std::shared_ptr<treadmill::ReadyChannel> ready);
core::Task<void> watch_walking_pad_disconnect(std::shared_ptr<Held> held);

/// Writes one frame at once to the held pad, past the queue. Codes: "DEVICE_NOT_CONNECTED", a
/// code of the characteristic lookup, "CMD_WRITE_FAILED".
core::Task<core::Status> write_command(ble::Bytes frame, std::shared_ptr<Held> held);

/// The app's stop, routed in one step of the device slot: into the held pad's queue, where it
/// drops the waiting start, speed and mode frames and goes next; to a pad a connect is bringing
/// up (its stop frame written at once while its link is up), whose set-up queues one first too;
/// or, with neither, owed to the pad whose link went while it was held, whose next set-up queues
/// it first. Success in each case; "DEVICE_NOT_CONNECTED" when no pad is held, linked or lost.
core::Task<core::Status> ask_stop();

/// Stops the belt now: for a held pad the waiting frames are dropped and the stop frame is
/// written past the queue; otherwise as ask_stop gives it. A stop that is only owed makes
/// nobody wait.
core::Task<void> halt_belt();

}  // namespace quelmo::walking_pad
