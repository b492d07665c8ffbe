/*
 * Maps the pad's raw mode and belt-state bytes to enums and names them, serializes status and
 * speed range for events and logs, and picks a speed range from the device name, which set-up
 * stores and commands then clamp requested speeds into.
 */
#include "treadmill/walking_pad/models.hpp"

#include "core/log.hpp"

namespace quelmo::walking_pad {

std::string_view to_string(WalkingPadMode mode) { return core::variant_name(mode); }

std::string_view to_string(WalkingPadBeltState state) {
    switch (state) {
        case WalkingPadBeltState::Stopped: return "Stopped";
        case WalkingPadBeltState::Running: return "Running";
        case WalkingPadBeltState::Standby: return "Standby";
        case WalkingPadBeltState::Countdown4: return "Countdown4";
        case WalkingPadBeltState::Countdown3: return "Countdown3";
        case WalkingPadBeltState::Countdown2: return "Countdown2";
        case WalkingPadBeltState::Countdown1: return "Countdown1";
        case WalkingPadBeltState::Unknown: return "Unknown";
    }
    // Reached for a value that no case names.
    return "Unknown";
}

// Only 1 and 2 are named; every other byte, 0 included, reads as Automatic.
WalkingPadMode mode_from_byte(std::uint8_t byte) {
    switch (byte) {
        case 1: return WalkingPadMode::Manual;
        case 2: return WalkingPadMode::Standby;
        default: return WalkingPadMode::Automatic;
    }
}

// Bytes 1 and 2 both read Running; 3, 4 and anything above 9 read Unknown.
WalkingPadBeltState belt_state_from_byte(std::uint8_t byte) {
    switch (byte) {
        case 0: return WalkingPadBeltState::Stopped;
        case 1:
        case 2: return WalkingPadBeltState::Running;
        case 5: return WalkingPadBeltState::Standby;
        case 6: return WalkingPadBeltState::Countdown4;
        case 7: return WalkingPadBeltState::Countdown3;
        case 8: return WalkingPadBeltState::Countdown2;
        case 9: return WalkingPadBeltState::Countdown1;
        default: return WalkingPadBeltState::Unknown;
    }
}

// asked_after_start goes out as is, so the UI can tell a status read before the latest start had
// been written.
core::Json WalkingPadStatus::to_json() const {
    return {
        {"speed", core::json_f32(speed)},
        {"distance", distance},
        {"steps", steps},
        {"running_time", running_time},
        {"last_set_speed", core::json_f32(last_set_speed)},
        {"belt_state", std::string(to_string(belt_state))},
        {"mode", std::string(to_string(mode))},
        {"asked_after_start", asked_after_start},
    };
}

std::string WalkingPadStatus::debug_form() const {
    return "WalkingPadStatus { speed: " + core::debug_f32(speed) + ", distance: " + std::to_string(distance) +
           ", steps: " + std::to_string(steps) + ", running_time: " + std::to_string(running_time) +
           ", last_set_speed: " + core::debug_f32(last_set_speed) +
           ", belt_state: " + std::string(to_string(belt_state)) + ", mode: " + std::string(to_string(mode)) +
           ", asked_after_start: " + (asked_after_start ? "true" : "false") + " }";
}

core::Json WalkingPadSupportedSpeedRange::to_json() const {
    return {
        {"min_speed", core::json_f64(min_speed)},
        {"max_speed", core::json_f64(max_speed)},
        {"min_step", core::json_f64(min_step)},
    };
}

// Exact, case-sensitive match on the device's name: 'Dynamax' gets {1.0, 9.0, 0.1}, while any
// other name, 'walkingpad' included, falls back after a warning.
WalkingPadSupportedSpeedRange supported_speed_range_for_model(std::string_view name) {
    if (name == "R1 Pro") return {0.5, 10.0, 0.1};
    if (name == "Dynamax") return {1.0, 9.0, 0.1};
    if (name == "KS-ST-A1P") return {0.5, 5.0, 0.1};
    if (name == "WalkingPad") return {0.5, 6.0, 0.1};
    // The name comes from the device: escaped, but shown between single quotes as ever.
    if (core::log::enabled(core::log::Level::Warn)) {
        const std::string quoted = core::debug_str(name);
        core::log::warn("quelmo_lib::walking_pad",
                        "Could not determine supported speed range for WalkingPad device: '{}'",
                        std::string_view(quoted).substr(1, quoted.size() - 2));
    }
    // Same values as the 'WalkingPad' entry; set-up also lands here with 'Unknown Device' when the
    // device gives no name.
    return {0.5, 6.0, 0.1};
}

}  // namespace quelmo::walking_pad
