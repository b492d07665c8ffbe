#pragma once
// The driver's process-wide values, each behind its own async mutex and locked alone, after
// the adapter lease when that is held.
#include <memory>
#include <optional>

#include "core/async_mutex.hpp"
#include "core/task_group.hpp"
#include "treadmill/ftms/control_point.hpp"
#include "treadmill/ftms/models.hpp"
#include "treadmill/link.hpp"

namespace quelmo::ftms {

/// The treadmill the driver holds: its connection and that connection's control point.
struct Held {
    explicit Held(treadmill::Connection c) : connection(std::move(c)) {}
    const treadmill::Connection connection;
    ControlPoint control;
};

/// The treadmill state with the connection that created it: only that connection's tasks
/// may change it.
struct StoredState {
    std::optional<FTMSTreadmillState> state;
    std::uint64_t connection_id = 0;
};

core::Guarded<std::shared_ptr<Held>>& device_slot();
core::Guarded<StoredState>& state_slot();
core::Guarded<std::optional<MachineFeatures>>& machine_features_slot();
core::Guarded<std::optional<TargetSettingFeatures>>& target_setting_features_slot();
core::Guarded<std::optional<FTMSSupportedSpeedRange>>& speed_range_slot();
/// Empties the speed range slot and tells the UI: a range belongs to the connection that read it.
core::Task<void> forget_speed_range();
/// The connections' background tasks, ended by the module's stop.
core::TaskGroup& connection_tasks();

/// The treadmill in the device slot, or null.
core::Task<std::shared_ptr<Held>> current_connection();
/// Whether the device slot still holds this treadmill.
core::Task<bool> holds(const Held& held);
/// Empties the device slot when it holds this treadmill; true when it did.
core::Task<bool> release(const Held& held);

}  // namespace quelmo::ftms
