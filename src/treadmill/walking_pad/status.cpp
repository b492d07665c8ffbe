/*
 * Reads a status notification into a raw record of its bytes, then scales that record into the
 * km/h, metre and enum values the driver reports. parse_status chains the two and builds the raw
 * record's log text only when Debug is on.
 */
#include "treadmill/walking_pad/status.hpp"

#include "core/log.hpp"

namespace quelmo::walking_pad {
namespace {

std::uint32_t read_u24_be(std::span<const std::uint8_t> bytes, std::size_t at) {
    // Big-endian: bytes 00 01 2C read as 0x00012C, that is 300.
    return (std::uint32_t{bytes[at]} << 16) | (std::uint32_t{bytes[at + 1]} << 8) | std::uint32_t{bytes[at + 2]};
}

}  // namespace

core::Json WalkingPadRawStatus::to_json() const {
    return {
        {"id", id},
        {"state", state},
        {"speed", speed},
        {"mode", mode},
        {"running_time", running_time},
        {"distance", distance},
        {"steps", steps},
        {"last_set_speed", last_set_speed},
        {"unknown", unknown},
        {"last_button_pressed", last_button_pressed},
        {"crc", crc},
        {"suffix", suffix},
    };
}

std::optional<WalkingPadRawStatus> read_raw_status(std::span<const std::uint8_t> frame) {
    if (frame.size() < kStatusFrameSize) return std::nullopt;
    WalkingPadRawStatus raw;
    // Little-endian: bytes 34 12 give 0x1234.
    raw.id = static_cast<std::uint16_t>(frame[0] | (frame[1] << 8));
    raw.state = frame[2];
    raw.speed = frame[3];
    raw.mode = frame[4];
    raw.running_time = read_u24_be(frame, 5);
    raw.distance = read_u24_be(frame, 8);
    raw.steps = read_u24_be(frame, 11);
    raw.last_set_speed = frame[14];
    raw.unknown = frame[15];
    raw.last_button_pressed = frame[16];
    raw.crc = frame[17];
    raw.suffix = frame[18];
    return raw;
}

WalkingPadStatus decode_status(const WalkingPadRawStatus& raw) {
    // Speed bytes count tenths of km/h (25 gives 2.5) and distance counts 10 m (12 gives 120 m);
    // asked_after_start keeps its default false here.
    return {
        .speed = static_cast<float>(raw.speed) / 10.0f,
        .distance = raw.distance * 10,
        .steps = raw.steps,
        .running_time = raw.running_time,
        .last_set_speed = static_cast<float>(raw.last_set_speed) / 10.0f,
        .belt_state = belt_state_from_byte(raw.state),
        .mode = mode_from_byte(raw.mode),
    };
}

std::optional<WalkingPadStatus> parse_status(std::span<const std::uint8_t> frame) {
    auto raw = read_raw_status(frame);
    if (!raw) return std::nullopt;
    // The check skips building the JSON text when Debug is off.
    if (core::log::enabled(core::log::Level::Debug))
        core::log::debug("quelmo_lib::walking_pad::status", "Raw status: {}", core::json_text(raw->to_json()));
    return decode_status(*raw);
}

}  // namespace quelmo::walking_pad
