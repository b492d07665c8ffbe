#pragma once
// The five FTMS events; each travels as the bare JSON form of its one field.
#include <optional>

#include "core/events.hpp"
#include "treadmill/ftms/models.hpp"

namespace quelmo::ftms {

struct FtmsDeviceConnectionStatusUpdatedEvent {
    bool connected = false;
    core::Json payload() const { return connected; }
};

struct FtmsDeviceStateUpdatedEvent {
    FTMSTreadmillState state;
    core::Json payload() const { return state.to_json(); }
};

struct FtmsDeviceMachineFeaturesUpdatedEvent {
    std::optional<MachineFeatures> features;
    core::Json payload() const { return features ? core::names_json(*features) : core::Json(nullptr); }
};

struct FtmsDeviceTargetSettingFeaturesUpdatedEvent {
    std::optional<TargetSettingFeatures> features;
    core::Json payload() const { return features ? core::names_json(*features) : core::Json(nullptr); }
};

/// Null once the link is gone: the range is read again at the next connect.
struct FtmsDeviceSupportedSpeedRangeUpdatedEvent {
    std::optional<FTMSSupportedSpeedRange> range;
    core::Json payload() const { return range ? range->to_json() : core::Json(nullptr); }
};

}  // namespace quelmo::ftms
