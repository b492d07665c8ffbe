#pragma once
// The driver's process-wide values, each behind its own async mutex and locked alone, after
// the adapter lease when that is held (docs/architecture.md, "Lock order"): the device slot
// with the held treadmill's session, the features last read.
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
    /// Thread-safe on its own: what the silence watch goes by.
    BeltMotion motion;
    /// Thread-safe on its own: its procedures run outside the slot's lock.
    ControlPoint control{motion};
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

treadmill::DeviceSlot<Session>& device_slot();
core::Guarded<std::optional<MachineFeatures>>& machine_features_slot();
core::Guarded<std::optional<TargetSettingFeatures>>& target_setting_features_slot();
/// The connections' background tasks, ended by the module's stop.
core::TaskGroup& connection_tasks();

}  // namespace quelmo::ftms
