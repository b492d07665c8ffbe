#include "treadmill/walking_pad/state.hpp"

#include "core/events.hpp"
#include "treadmill/walking_pad/events.hpp"
#include "treadmill/walking_pad/protocol.hpp"

namespace quelmo::walking_pad {

treadmill::DeviceSlot<Session>& device_slot() {
    static treadmill::DeviceSlot<Session> slot;
    return slot;
}

core::Guarded<std::optional<WalkingPadSupportedSpeedRange>>& speed_range_slot() {
    static core::Guarded<std::optional<WalkingPadSupportedSpeedRange>> slot;
    return slot;
}

core::TaskGroup& connection_tasks() {
    // Never destroyed: a task may end while the process exits.
    static auto* group = new core::TaskGroup();
    return *group;
}

// The event is sent under the lock (sending never waits for the UI), so the events of two
// racing calls leave in the order their values were stored.
core::Task<void> set_supported_speed_range(std::optional<WalkingPadSupportedSpeedRange> range) {
    auto& slot = speed_range_slot();
    auto guard = co_await slot.lock();
    (*guard) = range;
    core::send_event(WalkingPadDeviceSupportedSpeedRangeUpdatedEvent{range});
}

void queue_stop(Session& session) { session.queue.push(stop_frame()); }

void let_go_held(treadmill::DeviceSlot<Session>::Contents& slot, treadmill::Parting parting) {
    if (slot.held && slot.held->session.queue.next_is_stop()) slot.owe_stop(*slot.held->connection.device);
    slot.let_go(parting);
}

core::Task<bool> queue_command(ble::Bytes frame) {
    auto slot = co_await device_slot().lock();
    if (!slot->held) co_return false;
    slot->held->session.queue.push(std::move(frame));
    co_return true;
}

}  // namespace quelmo::walking_pad
