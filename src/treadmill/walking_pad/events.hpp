/*
 * Three UI events, each turning its field into a JSON payload: the connection flag as a bool, the
 * status or speed range through its to_json, or JSON null when empty, as a disconnect reports the
 * status.
 */
#pragma once
#include <optional>

#include "core/events.hpp"
#include "treadmill/walking_pad/models.hpp"

namespace quelmo::walking_pad {

struct WalkingPadDeviceConnectionStatusUpdatedEvent {
    bool connected = false;
    core::Json payload() const { return connected; }
};

struct WalkingPadStatusUpdatedEvent {
    std::optional<WalkingPadStatus> status;
    core::Json payload() const { return status ? status->to_json() : core::Json(nullptr); }
};

struct WalkingPadDeviceSupportedSpeedRangeUpdatedEvent {
    std::optional<WalkingPadSupportedSpeedRange> range;
    core::Json payload() const { return range ? range->to_json() : core::Json(nullptr); }
};

}  // namespace quelmo::walking_pad
