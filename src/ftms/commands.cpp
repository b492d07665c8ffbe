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

using core::ArgType;
using core::CommandArgs;
using core::CommandOutcome;
using core::Task;

CommandOutcome answer(const core::Status& status) {
    return status ? CommandOutcome::ok() : CommandOutcome::reject(status.error());
}

template <class T>
Task<CommandOutcome> copy_of(core::Guarded<std::optional<T>>& slot) {
    const std::optional<T> value = co_await slot.load();
    co_return CommandOutcome::ok(value ? to_json(*value) : core::Json(nullptr));
}

Task<CommandOutcome> ftms_connect(const CommandArgs&) { co_return answer(co_await connect_ftms()); }

Task<CommandOutcome> ftms_is_connected(const CommandArgs&) {
    co_return CommandOutcome::ok(co_await current_connection() != nullptr);
}

Task<CommandOutcome> ftms_disconnect(const CommandArgs&) {
    auto& adapter_slot = bt::adapter_slot();
    auto adapter_guard = co_await adapter_slot.mutex.lock();
    if (!adapter_slot.adapter) co_return CommandOutcome::ok();

    std::shared_ptr<Connection> connection;
    {
        auto guard = co_await device_slot().mutex.lock();
        if (!device_slot().value) co_return CommandOutcome::ok();
        connection = device_slot().value;
        co_await adapter_slot.adapter->disconnect(connection->device);
        device_slot().value.reset();
    }
    {
        auto guard = co_await state_slot().mutex.lock();
        state_slot().value.state.reset();
    }
    core::send_event(FtmsDeviceConnectionStatusUpdatedEvent{false});
    core::log::info(kTarget, "FTMS device disconnected!");
    co_return CommandOutcome::ok();
}

Task<CommandOutcome> ftms_get_state(const CommandArgs&) {
    auto guard = co_await state_slot().mutex.lock();
    const auto& state = state_slot().value.state;
    co_return CommandOutcome::ok(state ? to_json(*state) : core::Json(nullptr));
}

Task<CommandOutcome> ftms_get_machine_features(const CommandArgs&) {
    co_return co_await copy_of(machine_features_slot());
}

Task<CommandOutcome> ftms_get_target_setting_features(const CommandArgs&) {
    co_return co_await copy_of(target_setting_features_slot());
}

Task<CommandOutcome> ftms_get_supported_speed_range(const CommandArgs&) {
    co_return co_await copy_of(speed_range_slot());
}

Task<CommandOutcome> ftms_send_reset(const CommandArgs&) { co_return answer(co_await send_reset_command()); }
Task<CommandOutcome> ftms_send_stop(const CommandArgs&) { co_return answer(co_await send_stop_command()); }
Task<CommandOutcome> ftms_send_pause(const CommandArgs&) { co_return answer(co_await send_pause_command()); }
Task<CommandOutcome> ftms_send_start(const CommandArgs&) { co_return answer(co_await send_start_command()); }

Task<CommandOutcome> ftms_send_set_target_speed(const CommandArgs& args) {
    co_return answer(co_await send_set_target_speed_command(args.f64("speed")));
}

}  // namespace

std::vector<core::Command> commands() {
    return {
        {"ftms_connect", {}, ftms_connect},
        {"ftms_is_connected", {}, ftms_is_connected},
        {"ftms_disconnect", {}, ftms_disconnect},
        {"ftms_get_state", {}, ftms_get_state},
        {"ftms_get_machine_features", {}, ftms_get_machine_features},
        {"ftms_get_target_setting_features", {}, ftms_get_target_setting_features},
        {"ftms_get_supported_speed_range", {}, ftms_get_supported_speed_range},
        {"ftms_send_reset", {}, ftms_send_reset},
        {"ftms_send_stop", {}, ftms_send_stop},
        {"ftms_send_pause", {}, ftms_send_pause},
        {"ftms_send_start", {}, ftms_send_start},
        {"ftms_send_set_target_speed", {{"speed", ArgType::F64}}, ftms_send_set_target_speed},
    };
}

}  // namespace quelmo::ftms
