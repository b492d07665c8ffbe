#pragma once
// The WalkingPad driver's state: four process-wide values, each behind its own async mutex.
// Lock order where two are held at once: the adapter lease, then the device slot, then the
// queue, the range and the status; the characteristic cache last.
#include <cstdint>
#include <memory>
#include <optional>

#include "core/async_mutex.hpp"
#include "core/task_group.hpp"
#include "platform/ble/ble.hpp"
#include "treadmill/link.hpp"
#include "treadmill/walking_pad/models.hpp"
#include "treadmill/walking_pad/queue.hpp"

namespace quelmo::walking_pad {

/// The held device and its connection's identity. A task or watch of one connection acts only
/// while the slot still holds that connection, so nothing left over from an earlier connection
/// touches a later one. Emptying the slot keeps the identity.
struct DeviceSlot {
    std::shared_ptr<ble::Device> device;
    std::uint64_t connection = 0;
    bool holds(std::uint64_t c) const { return device != nullptr && connection == c; }
};

core::Guarded<DeviceSlot>& device_slot();
core::Guarded<std::optional<WalkingPadStatus>>& status_store();
core::Guarded<std::optional<WalkingPadSupportedSpeedRange>>& speed_range_store();
core::Guarded<CommandQueue>& command_queue();
/// The connections' background tasks, ended by the module's stop.
core::TaskGroup& connection_tasks();

/// Store the value, then send its event (every call, no change filter).
core::Task<void> update_status(std::optional<WalkingPadStatus> status);
core::Task<void> set_supported_speed_range(std::optional<WalkingPadSupportedSpeedRange> range);
core::Task<void> queue_command(ble::Bytes frame);
core::Task<void> clear_command_queue();

}  // namespace quelmo::walking_pad
