/*
 * Exposes the treadmill driver as twelve page commands. Most forward to the connection and
 * control-point modules, and the getters read the shared slots. disconnect_ftms takes the adapter
 * lock first, then the device slot, then the state slot, and sends the disconnected event only
 * when it actually cleared a stored connection.
 */
#include "ftms/commands.hpp"

#include "bt/bt.hpp"
#include "core/log.hpp"
#include "ftms/connection.hpp"
#include "ftms/control_point.hpp"
#include "ftms/events.hpp"
#include "ftms/identifiers.hpp"
#include "ftms/state.hpp"

namespace quelmo::ftms {
namespace {

using core::Status;
using core::Task;

Task<Status> ftms_connect() { co_return co_await connect_ftms(); }

// The await binds before the comparison, so the loaded connection is compared with null, not the
// task.
Task<bool> ftms_is_connected() { co_return co_await current_connection() != nullptr; }

}  // namespace

Task<Status> disconnect_ftms() {
    auto& adapter_slot = bt::adapter_slot();
    // connect_ftms holds this same lock for its whole run, so a connect and a disconnect never
    // overlap.
    auto adapter_guard = co_await adapter_slot.mutex.lock();
    // No adapter means nothing can be linked: success, with no event and no state change.
    if (!adapter_slot.adapter) co_return Status{};

    std::shared_ptr<Connection> connection;
    {
        auto guard = co_await device_slot().lock();
        // An empty slot is also success, and no disconnected event is sent.
        if (!*guard) co_return Status{};
        connection = *guard;
        // The disconnect's outcome is not checked. The slot is cleared after it either way, and
        // readers of the slot wait on the lock meanwhile.
        co_await adapter_slot.adapter->disconnect(connection->device);
        guard->reset();
    }
    {
        auto guard = co_await state_slot().lock();
        // After this, ftms_get_state answers nothing until a new connect stores a fresh state.
        guard->state.reset();
    }
    core::send_event(FtmsDeviceConnectionStatusUpdatedEvent{false});
    core::log::info(kTarget, "FTMS device disconnected!");
    co_return Status{};
}

namespace {

Task<std::optional<FTMSTreadmillState>> ftms_get_state() {
    auto guard = co_await state_slot().lock();
    co_return guard->state;
}

// These getters hand back the slot's load task directly, with no coroutine frame of their own.
Task<std::optional<MachineFeatures>> ftms_get_machine_features() { return machine_features_slot().load(); }

Task<std::optional<TargetSettingFeatures>> ftms_get_target_setting_features() {
    return target_setting_features_slot().load();
}

Task<std::optional<FTMSSupportedSpeedRange>> ftms_get_supported_speed_range() { return speed_range_slot().load(); }

Task<Status> ftms_send_set_target_speed(double speed) { return send_set_target_speed_command(speed); }

}  // namespace

std::vector<core::Command> commands() {
    using core::arg;
    using core::command;
    return {
        command("ftms_connect", ftms_connect),
        command("ftms_is_connected", ftms_is_connected),
        command("ftms_disconnect", disconnect_ftms),
        command("ftms_get_state", ftms_get_state),
        command("ftms_get_machine_features", ftms_get_machine_features),
        command("ftms_get_target_setting_features", ftms_get_target_setting_features),
        command("ftms_get_supported_speed_range", ftms_get_supported_speed_range),
        command("ftms_send_reset", send_reset_command),
        command("ftms_send_stop", send_stop_command),
        command("ftms_send_pause", send_pause_command),
        command("ftms_send_start", send_start_command),
        command("ftms_send_set_target_speed", ftms_send_set_target_speed, arg<double>("speed")),
    };
}

}  // namespace quelmo::ftms
