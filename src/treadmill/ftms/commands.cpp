/*
 * Maps each ftms_ command name to its handler, most of them thin wrappers over the connection,
 * procedure and slot functions. The state and speed-range reads lock the device slot and answer
 * nothing while no treadmill is held; the feature reads come from their own slots.
 */
#include "treadmill/ftms/commands.hpp"

#include "treadmill/ftms/connection.hpp"
#include "treadmill/ftms/procedures.hpp"
#include "treadmill/ftms/state.hpp"

namespace quelmo::ftms {
namespace {

using core::Status;
using core::Task;

Task<Status> ftms_connect() { co_return co_await connect_ftms(); }

// Connected here means only that the device slot's current() gives a non-null device.
Task<bool> ftms_is_connected() { co_return co_await device_slot().current() != nullptr; }

Task<Status> ftms_disconnect() {
    // Always success: disconnect_ftms has no failure to pass on.
    co_await disconnect_ftms();
    co_return Status{};
}

Task<std::optional<FTMSTreadmillState>> ftms_get_state() {
    auto slot = co_await device_slot().lock();
    // With no treadmill held, the answer is nothing, not a stale state.
    co_return slot->held ? slot->held->session.state : std::nullopt;
}

// The slot's load task is returned as it is, not awaited here.
Task<std::optional<MachineFeatures>> ftms_get_machine_features() { return machine_features_slot().load(); }

Task<std::optional<TargetSettingFeatures>> ftms_get_target_setting_features() {
    return target_setting_features_slot().load();
}

Task<std::optional<FTMSSupportedSpeedRange>> ftms_get_supported_speed_range() {
    auto slot = co_await device_slot().lock();
    co_return slot->held ? slot->held->session.speed_range : std::nullopt;
}

Task<Status> ftms_send_set_target_speed(double speed) { return send_set_target_speed_command(speed); }

}  // namespace

std::vector<core::Command> commands() {
    using core::arg;
    using core::command;
    // The reset, stop, pause and start commands register the send functions directly.
    return {
        command("ftms_connect", ftms_connect),
        command("ftms_is_connected", ftms_is_connected),
        command("ftms_disconnect", ftms_disconnect),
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
