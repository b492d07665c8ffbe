#include "treadmill/walking_pad/state.hpp"

#include "core/events.hpp"
#include "treadmill/walking_pad/events.hpp"

namespace quelmo::walking_pad {

core::Guarded<DeviceSlot>& device_slot() {
    static core::Guarded<DeviceSlot> value;
    return value;
}

core::Guarded<std::optional<WalkingPadStatus>>& status_store() {
    static core::Guarded<std::optional<WalkingPadStatus>> value;
    return value;
}

core::Guarded<std::optional<WalkingPadSupportedSpeedRange>>& speed_range_store() {
    static core::Guarded<std::optional<WalkingPadSupportedSpeedRange>> value;
    return value;
}

core::Guarded<CommandQueue>& command_queue() {
    static core::Guarded<CommandQueue> value;
    return value;
}

core::TaskGroup& connection_tasks() {
    // Never destroyed: a task may end while the process exits.
    static auto* group = new core::TaskGroup();
    return *group;
}

// The event is sent under the lock (sending never waits for the UI), so the events of two
// racing calls leave in the order their values were stored.
core::Task<void> update_status(std::optional<WalkingPadStatus> status) {
    auto& store = status_store();
    auto guard = co_await store.lock();
    (*guard) = status;
    core::send_event(WalkingPadStatusUpdatedEvent{status});
}

core::Task<void> set_supported_speed_range(std::optional<WalkingPadSupportedSpeedRange> range) {
    auto& store = speed_range_store();
    auto guard = co_await store.lock();
    (*guard) = range;
    core::send_event(WalkingPadDeviceSupportedSpeedRangeUpdatedEvent{range});
}

core::Task<void> queue_command(ble::Bytes frame) {
    auto& queue = command_queue();
    auto guard = co_await queue.lock();
    guard->push(std::move(frame));
}

core::Task<void> clear_command_queue() {
    auto& queue = command_queue();
    auto guard = co_await queue.lock();
    guard->clear();
}

}  // namespace quelmo::walking_pad
