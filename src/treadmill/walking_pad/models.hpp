#pragma once
// The values the WalkingPad driver keeps and reports, with their JSON and log forms.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/enum_names.hpp"
#include "core/json_forms.hpp"

namespace quelmo::walking_pad {

/// The value is the mode's code in the set-mode command.
enum class WalkingPadMode : std::uint8_t { Automatic = 0, Manual = 1, Standby = 2 };
consteval auto enum_names(WalkingPadMode) { return core::variants_through<WalkingPadMode::Standby>(); }

/// The value is the state byte that names the state (byte 1 also means Running).
enum class WalkingPadBeltState : std::uint8_t {
    Stopped = 0,
    Running = 2,
    Standby = 5,
    Countdown4 = 6,
    Countdown3 = 7,
    Countdown2 = 8,
    Countdown1 = 9,
    Unknown = 255,
};

std::string_view to_string(WalkingPadMode mode);
std::string_view to_string(WalkingPadBeltState state);
/// Exact, case-sensitive value names.

/// Every mode byte other than 1 and 2 reads as Automatic.
WalkingPadMode mode_from_byte(std::uint8_t byte);
/// 1 and 2 read as Running; bytes outside the map as Unknown.
WalkingPadBeltState belt_state_from_byte(std::uint8_t byte);

/// The decoded state of the treadmill.
struct WalkingPadStatus {
    float speed = 0;             // km/h
    std::uint32_t distance = 0;  // m
    std::uint32_t steps = 0;
    std::uint32_t running_time = 0;  // s
    float last_set_speed = 0;        // km/h
    WalkingPadBeltState belt_state = WalkingPadBeltState::Unknown;
    WalkingPadMode mode = WalkingPadMode::Automatic;
    /// Not from the frame: the request this status answers went out after the latest start
    /// frame queued had been written, so it shows what the pad did with that start. False while
    /// that start waits, or when it was dropped.
    bool asked_after_start = false;

    core::Json to_json() const;
    /// WalkingPadStatus { speed: 2.5, distance: 120, ... }
    std::string debug_form() const;
    friend bool operator==(const WalkingPadStatus&, const WalkingPadStatus&) = default;
};

/// The speeds the UI may use for the connected model, in km/h.
struct WalkingPadSupportedSpeedRange {
    double min_speed = 0;
    double max_speed = 0;
    double min_step = 0;

    core::Json to_json() const;
    friend bool operator==(const WalkingPadSupportedSpeedRange&, const WalkingPadSupportedSpeedRange&) = default;
};

/// The range by exact model name; other names get 0.5 to 6.0 km/h and a warning.
WalkingPadSupportedSpeedRange supported_speed_range_for_model(std::string_view name);

}  // namespace quelmo::walking_pad
