#pragma once
// The driver's process-wide values, each behind its own async mutex and locked alone, after
// the adapter lease when that is held (docs/architecture.md, "Lock order"): the device slot
// with the held treadmill's session, the features last read.
#include <memory>
#include <mutex>
#include <optional>

#include "core/async_mutex.hpp"
#include "core/task_group.hpp"
#include "treadmill/ftms/belt_motion.hpp"
#include "treadmill/ftms/control_point.hpp"
#include "treadmill/ftms/models.hpp"
#include "treadmill/link.hpp"

namespace quelmo::ftms {

/// What the driver keeps for one connection.
struct Session {
    /// Takes over the control point of the link the connect brought up (LinkControl::take).
    Session();
    /// Thread-safe on its own: what the silence watch goes by.
    BeltMotion motion;
    /// Thread-safe on its own: its procedures run outside the slot's lock.
    const std::shared_ptr<ControlPoint> control;
    /// Read by the connect; the speeds sent are held to it.
    std::optional<FTMSSupportedSpeedRange> speed_range;
    /// Set once the connect is done; only this connection's tasks change it.
    std::optional<FTMSTreadmillState> state;
    /// Set once a report of this connection went to the UI: until then an unchanged state is
    /// news too, or a standing treadmill with zero counters would never be heard of.
    bool state_sent = false;
    /// Set by the silence watch once it takes the treadmill for lost, before its halt: from then
    /// on nothing of this connection goes to the UI as a report, only the lost link.
    bool lost_to_silence = false;
};
using Held = treadmill::Held<Session>;

/// The control point of the link a connect brings up, from the moment the connect begins to link
/// the device: a stop to the device before it is held goes through it, and the session that then
/// holds the link takes it over, so one queue carries every control-point write of the link.
/// Connects take turns (the adapter lease), so there is one at a time. Thread-safe.
class LinkControl {
public:
    /// A connect begins to link `device`, whose link's control point is `control`.
    void begin(const std::shared_ptr<ble::Device>& device, std::shared_ptr<ControlPoint> control);
    /// The control point of the link of `device` begun last; null when none was.
    std::shared_ptr<ControlPoint> of(const ble::Device& device);
    /// For a new session: the control point of the link begun last, unless a session took it
    /// already; otherwise a new one whose indications are never turned on.
    std::shared_ptr<ControlPoint> take();

private:
    std::mutex mutex_;
    std::weak_ptr<ble::Device> device_;      // guarded by mutex_
    std::shared_ptr<ControlPoint> control_;  // guarded by mutex_
    bool taken_ = true;                      // guarded by mutex_
};

treadmill::DeviceSlot<Session>& device_slot();
LinkControl& link_control();
core::Guarded<std::optional<MachineFeatures>>& machine_features_slot();
core::Guarded<std::optional<TargetSettingFeatures>>& target_setting_features_slot();
/// The connections' background tasks, ended by the module's stop.
core::TaskGroup& connection_tasks();

}  // namespace quelmo::ftms
