#include "treadmill/ftms/state.hpp"

namespace quelmo::ftms {

treadmill::DeviceSlot<Session>& device_slot() {
    static treadmill::DeviceSlot<Session> slot;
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

core::TaskGroup& connection_tasks() {
    // Never destroyed: a task may end while the process exits.
    static auto* group = new core::TaskGroup();
    return *group;
}

}  // namespace quelmo::ftms
