/*
 * Process-wide singletons kept as function-local statics, plus LinkControl, which hands the
 * control point of the link a connect began to the first Session built after it.
 */
#include "treadmill/ftms/state.hpp"

namespace quelmo::ftms {

Session::Session() : control(link_control().take()) {}

void LinkControl::begin(const std::shared_ptr<ble::Device>& device, std::shared_ptr<ControlPoint> control) {
    std::lock_guard lock(mutex_);
    device_ = device;
    control_ = std::move(control);
    taken_ = false;
}

std::shared_ptr<ControlPoint> LinkControl::of(const ble::Device& device) {
    std::lock_guard lock(mutex_);
    // Once the device begun last has expired, get() is null and matches no device, so its control
    // point is no longer found.
    return device_.lock().get() == &device ? control_ : nullptr;
}

std::shared_ptr<ControlPoint> LinkControl::take() {
    std::lock_guard lock(mutex_);
    // taken_ starts true, so a Session built before any begin also gets a fresh control point.
    if (taken_) return std::make_shared<ControlPoint>(nullptr);
    taken_ = true;
    return control_;
}

LinkControl& link_control() {
    static LinkControl control;
    return control;
}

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
