#pragma once
// The WalkingPad driver's process-wide values, each behind its own async mutex and locked alone,
// after the adapter lease when that is held (docs/architecture.md, "Lock order"): the device
// slot with the held pad's session, and the speed range of the model last connected.
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

#include "core/async_mutex.hpp"
#include "core/task_group.hpp"
#include "platform/ble/ble.hpp"
#include "treadmill/link.hpp"
#include "treadmill/walking_pad/models.hpp"
#include "treadmill/walking_pad/queue.hpp"

namespace quelmo::walking_pad {

/// A status request written and not answered yet.
struct StatusRequest {
    std::chrono::steady_clock::time_point at;
    /// The ordinal of the latest start frame written when the request went out.
    std::uint64_t start_written = 0;
};

/// What the driver keeps for one connection.
struct Session {
    /// The pad's last status; none before its first.
    std::optional<WalkingPadStatus> status;
    /// When the last status arrived: the status poll's silence watch goes by it.
    std::optional<std::chrono::steady_clock::time_point> status_at;
    /// The frames waiting for the connection's command writer.
    CommandQueue queue;
    /// The ordinal of the latest start frame written (CommandQueue::latest_start numbers them).
    std::uint64_t start_written = 0;
    /// The status requests not answered yet, oldest first. The pad answers them in order, so a
    /// status answers the oldest; one unanswered for the silence limit is given up.
    std::deque<StatusRequest> asked;
    /// One frame on the wire at a time: a frame the writer took before a halt is written before
    /// the halt's stop, never after it. Thread-safe on its own; taken before the slot's lock.
    core::AsyncMutex wire;
};
using Held = treadmill::Held<Session>;

treadmill::DeviceSlot<Session>& device_slot();
/// The range is forgotten by the disconnect watch, once the link is down.
core::Guarded<std::optional<WalkingPadSupportedSpeedRange>>& speed_range_slot();
/// The connections' background tasks, ended by the module's stop.
core::TaskGroup& connection_tasks();

/// Store the range, then send its event (every call, no change filter).
core::Task<void> set_supported_speed_range(std::optional<WalkingPadSupportedSpeedRange> range);
/// Queues a frame for the held pad's command writer; false when no pad is held.
core::Task<bool> queue_command(ble::Bytes frame);
/// Queues the stop frame in the session's queue, under the slot's lock: it drops the waiting
/// start, speed and mode frames and goes next.
void queue_stop(Session& session);
/// Empties the slot, under its lock. A stop still waiting for the writer is not lost with the
/// pad: it is owed to that pad, whose next set-up queues it first.
void let_go_held(treadmill::DeviceSlot<Session>::Contents& slot, treadmill::Parting parting);

}  // namespace quelmo::walking_pad
