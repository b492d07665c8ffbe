#include "treadmill/ftms/state.hpp"

#include "treadmill/ftms/events.hpp"

namespace quelmo::ftms {

core::Guarded<std::shared_ptr<Held>>& device_slot() {
    static core::Guarded<std::shared_ptr<Held>> slot;
    return slot;
}

core::Guarded<StoredState>& state_slot() {
    static core::Guarded<StoredState> slot;
    return slot;
}

core::Guarded<std::optional<MachineFeatures>>& machine_features_slot() {
    static core::Guarded<std::optional<MachineFeatures>> slot;
    return slot;
}

core::Guarded<std::optional<TargetSettingFeatures>>& target_setting_features_slot() {
    static core::Guarded<std::optional<TargetSettingFeatures>> slot;
    return slot;
}

core::Guarded<std::optional<FTMSSupportedSpeedRange>>& speed_range_slot() {
    static core::Guarded<std::optional<FTMSSupportedSpeedRange>> slot;
    return slot;
}

// The event leaves under the lock, so it cannot overtake the range of a later connect.
core::Task<void> forget_speed_range() {
    auto guard = co_await speed_range_slot().lock();
    guard->reset();
    core::send_event(FtmsDeviceSupportedSpeedRangeUpdatedEvent{std::nullopt});
}

core::TaskGroup& connection_tasks() {
    // Never destroyed: a task may end while the process exits.
    static auto* group = new core::TaskGroup();
    return *group;
}

core::Task<std::shared_ptr<Held>> current_connection() { return device_slot().load(); }

core::Task<bool> holds(const Held& held) {
    auto guard = co_await device_slot().lock();
    co_return guard->get() == &held;
}

core::Task<bool> release(const Held& held) {
    auto guard = co_await device_slot().lock();
    if (guard->get() != &held) co_return false;
    guard->reset();
    co_return true;
}

}  // namespace quelmo::ftms
