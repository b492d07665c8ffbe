#pragma once
// The WalkingPad driver's process-wide values, each behind its own async mutex and locked alone,
// after the adapter lease when that is held (docs/architecture.md, "Lock order"): the device
// slot with the held pad's session, and the speed range of the model last connected.
#include <chrono>
#include <optional>

#include "core/async_mutex.hpp"
#include "core/task_group.hpp"
#include "platform/ble/ble.hpp"
#include "treadmill/link.hpp"
#include "treadmill/walking_pad/models.hpp"
#include "treadmill/walking_pad/queue.hpp"

namespace quelmo::walking_pad {

/// What the driver keeps for one connection.
struct Session {
    /// The pad's last status; none before its first.
    std::optional<WalkingPadStatus> status;
    /// When the last status arrived: the status poll's silence watch goes by it.
    std::optional<std::chrono::steady_clock::time_point> status_at;
    /// The frames waiting for the connection's command writer.
    CommandQueue queue;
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
/// The same for a sender that waits for its frame: the receipt learns what became of it (it
/// tells "DEVICE_NOT_CONNECTED" when no pad is held).
core::Task<bool> queue_command(ble::Bytes frame, FrameReceipt receipt);

}  // namespace quelmo::walking_pad
