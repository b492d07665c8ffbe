#include "treadmill/walking_pad/commands.hpp"

#include <algorithm>
#include <cmath>

#include "core/log.hpp"
#include "core/way_out.hpp"
#include "treadmill/walking_pad/connection.hpp"
#include "treadmill/walking_pad/protocol.hpp"
#include "treadmill/walking_pad/state.hpp"
#include "treadmill/walking_pad/tasks.hpp"

namespace quelmo::walking_pad {
namespace {

constexpr std::string_view kTarget = "quelmo_lib::walking_pad";
using core::Status;
using core::Task;

// Frame commands answer once the frame is queued; the writer sends it later at its pace. Once a
// way out has begun only the stop frame is queued.
Task<Status> queue_frame(ble::Bytes frame, std::string_view log_text) {
    if (kind_of(frame) != FrameKind::Stop && core::only_stops()) {
        core::log::debug(kTarget, "Dropped CMD: {}: only stops go out on the way out", log_text);
        co_return core::err("STOPS_ONLY");
    }
    const bool queued = co_await queue_command(std::move(frame));
    if (!queued) co_return core::err("DEVICE_NOT_CONNECTED");
    core::log::debug(kTarget, "Queued CMD: {}", log_text);
    co_return Status{};
}

// Requests below the encoder's 0.1 km/h (and NaN) mean stop and stay the stop frame; any other
// speed is held inside the connected model's range.
Task<float> clamp_to_model(float speed) {
    if (!(speed * 10.0f >= 1.0f)) co_return speed;
    const auto range = co_await speed_range_slot().load();
    if (!range) co_return speed;
    const double clamped = std::clamp(static_cast<double>(speed), range->min_speed, range->max_speed);
    co_return static_cast<float>(clamped);
}

Task<Status> connect() { return connect_walking_pad(); }

Task<Status> disconnect() {
    co_await disconnect_walking_pad();
    co_return Status{};
}

Task<bool> is_connected() { co_return co_await device_slot().current() != nullptr; }

Task<std::optional<WalkingPadStatus>> get_status() {
    auto slot = co_await device_slot().lock();
    co_return slot->held ? slot->held->session.status : std::nullopt;
}

Task<std::optional<WalkingPadSupportedSpeedRange>> get_supported_speed_range() { return speed_range_slot().load(); }

// The frames are named before the co_await: GCC 12 destroys a temporary made there twice.
Task<Status> set_mode(WalkingPadMode mode) {
    const std::string text = "setting mode to " + std::string(to_string(mode));
    ble::Bytes frame = build_command_packet(kCmdSetMode, static_cast<std::uint8_t>(mode));
    co_return co_await queue_frame(std::move(frame), text);
}

Task<Status> start_belt() {
    ble::Bytes frame = build_command_packet(kCmdStartBelt, 0x01);
    co_return co_await queue_frame(std::move(frame), "start belt");
}

// A stop is never refused for a way out: see ask_stop for where it goes.
Task<Status> stop_belt() { return ask_stop(); }

Task<Status> set_speed(float requested) {
    const float speed = co_await clamp_to_model(requested);
    const std::string text = "set speed: " + core::display_f32(requested);
    ble::Bytes frame = build_command_packet(kCmdSetSpeed, encode_speed_value(speed));
    co_return co_await queue_frame(std::move(frame), text);
}

}  // namespace

std::vector<core::Command> commands() {
    using core::arg;
    using core::command;
    return {
        command("walking_pad_connect", connect),
        command("walking_pad_is_connected", is_connected),
        command("walking_pad_get_status", get_status),
        command("walking_pad_disconnect", disconnect),
        command("walking_pad_set_mode", set_mode, arg<WalkingPadMode>("mode")),
        command("walking_pad_start_belt", start_belt),
        command("walking_pad_set_speed", set_speed, arg<float>("speed")),
        command("walking_pad_stop_belt", stop_belt),
        command("walking_pad_get_supported_speed_range", get_supported_speed_range),
    };
}

}  // namespace quelmo::walking_pad
