/*
 * Implements the nine walking_pad_ UI commands. Connect and disconnect manage the link and the
 * device slot. The status and speed-range getters read their stores and answer null when empty.
 * Mode, start, stop and speed build a protocol frame and queue it for the connection's writer,
 * rejecting with DEVICE_NOT_CONNECTED when the slot holds no device.
 */
#include "walking_pad/commands.hpp"

#include <algorithm>
#include <cmath>

#include "bt/bt.hpp"
#include "core/events.hpp"
#include "core/log.hpp"
#include "walking_pad/connection.hpp"
#include "walking_pad/events.hpp"
#include "walking_pad/protocol.hpp"
#include "walking_pad/state.hpp"

namespace quelmo::walking_pad {
namespace {

constexpr std::string_view kTarget = "quelmo_lib::walking_pad";
using core::ArgType;
using core::CommandArgs;
using core::CommandOutcome;
using core::Task;

// Only checks that the slot holds a device, not that its link still reads connected; the lock is
// let go before the caller queues its frame.
Task<bool> device_stored() {
    auto& slot = device_slot();
    auto guard = co_await slot.mutex.lock();
    co_return slot.value.device != nullptr;
}

// Frame commands answer once the frame is queued; the writer sends it later at its pace.
Task<CommandOutcome> queue_frame(ble::Bytes frame, std::string_view log_text) {
    const bool stored = co_await device_stored();
    if (!stored) co_return CommandOutcome::reject("DEVICE_NOT_CONNECTED");
    co_await queue_command(std::move(frame));
    core::log::debug(kTarget, "Queued CMD: {}", log_text);
    co_return CommandOutcome::ok();
}

// Requests below the encoder's 0.1 km/h (and NaN) mean stop and stay the stop frame; any other
// speed is held inside the connected model's range.
Task<float> clamp_to_model(float speed) {
    // Written as a negated >= so NaN, whose comparisons are all false, passes through unchanged;
    // e.g. 0.05 gives 0.5 >= 1 false and is returned as is, while 2.0 gives 20 >= 1 and goes on to
    // the clamp.
    if (!(speed * 10.0f >= 1.0f)) co_return speed;
    const auto range = co_await speed_range_store().load();
    // With no range stored, the speed goes out unclamped.
    if (!range) co_return speed;
    // Clamped in double because the range bounds are doubles; e.g. 9.0 against a 0.5 to 6.0 range
    // becomes 6.0.
    const double clamped = std::clamp(static_cast<double>(speed), range->min_speed, range->max_speed);
    co_return static_cast<float>(clamped);
}

Task<CommandOutcome> connect(const CommandArgs&) {
    auto connected = co_await connect_walking_pad();
    if (!connected) co_return CommandOutcome::reject(connected.error());
    co_return CommandOutcome::ok();
}

Task<CommandOutcome> disconnect(const CommandArgs&) {
    auto& adapter_slot = bt::adapter_slot();
    auto adapter_guard = co_await adapter_slot.mutex.lock();
    // With no adapter there is nothing to take down, and the command still succeeds.
    if (adapter_slot.adapter == nullptr) co_return CommandOutcome::ok();
    std::shared_ptr<ble::Device> device;
    {
        auto& slot = device_slot();
        auto guard = co_await slot.mutex.lock();
        // Moved out under the slot lock, so a second disconnect finds the slot empty and returns
        // early; the adapter lock, held throughout, keeps a connect from running alongside.
        device = std::move(slot.value.device);
        slot.value.device.reset();
    }
    if (device == nullptr) co_return CommandOutcome::ok();
    // The request's outcome does not matter: the device is released either way. The slot is
    // not held meanwhile, so the connection's tasks are free to see it empty and end.
    co_await adapter_slot.adapter->disconnect(device);
    // Stored status and waiting frames are cleared before the UI hears of the disconnect.
    co_await update_status(std::nullopt);
    co_await clear_command_queue();
    core::send_event(WalkingPadDeviceConnectionStatusUpdatedEvent{false});
    core::log::info(kTarget, "WalkingPad disconnected!");
    co_return CommandOutcome::ok();
}

Task<CommandOutcome> is_connected(const CommandArgs&) {
    const bool stored = co_await device_stored();
    co_return CommandOutcome::ok(stored);
}

Task<CommandOutcome> get_status(const CommandArgs&) {
    const auto status = co_await status_store().load();
    co_return CommandOutcome::ok(status ? status->to_json() : core::Json(nullptr));
}

Task<CommandOutcome> get_supported_speed_range(const CommandArgs&) {
    const auto range = co_await speed_range_store().load();
    co_return CommandOutcome::ok(range ? range->to_json() : core::Json(nullptr));
}

Task<CommandOutcome> set_mode(const CommandArgs& args) {
    // The dispatcher has checked the name against kModeNames.
    const auto mode = mode_from_name(args.variant("mode")).value_or(WalkingPadMode::Automatic);
    const std::string text = "setting mode to " + std::string(to_string(mode));
    co_return co_await queue_frame(build_command_packet(kCmdSetMode, static_cast<std::uint8_t>(mode)), text);
}

Task<CommandOutcome> start_belt(const CommandArgs&) {
    co_return co_await queue_frame(build_command_packet(kCmdStartBelt, 0x01), "start belt");
}

Task<CommandOutcome> stop_belt(const CommandArgs&) {
    // Stop is sent as a set-speed frame carrying kStopSpeedValue, not as a command of its own.
    co_return co_await queue_frame(build_command_packet(kCmdSetSpeed, kStopSpeedValue), "stop belt");
}

Task<CommandOutcome> set_speed(const CommandArgs& args) {
    const float requested = args.f32("speed");
    const float speed = co_await clamp_to_model(requested);
    // The log shows the requested speed, not the clamped one that is actually encoded.
    const std::string text = "set speed: " + core::display_f32(requested);
    co_return co_await queue_frame(build_command_packet(kCmdSetSpeed, encode_speed_value(speed)), text);
}

}  // namespace

std::vector<core::Command> commands() {
    // The mode names are copied into the argument spec so the dispatcher can check set_mode's
    // variant against them.
    std::vector<std::string_view> modes(std::begin(kModeNames), std::end(kModeNames));
    return {
        {"walking_pad_connect", {}, connect},
        {"walking_pad_is_connected", {}, is_connected},
        {"walking_pad_get_status", {}, get_status},
        {"walking_pad_disconnect", {}, disconnect},
        {"walking_pad_set_mode", {{"mode", ArgType::Variant, modes, "WalkingPadMode"}}, set_mode},
        {"walking_pad_start_belt", {}, start_belt},
        {"walking_pad_set_speed", {{"speed", ArgType::F32}}, set_speed},
        {"walking_pad_stop_belt", {}, stop_belt},
        {"walking_pad_get_supported_speed_range", {}, get_supported_speed_range},
    };
}

}  // namespace quelmo::walking_pad
