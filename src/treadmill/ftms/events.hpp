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
    core::Json payload() const { return to_json(state); }
};

struct FtmsDeviceMachineFeaturesUpdatedEvent {
    std::optional<MachineFeatures> features;
    core::Json payload() const { return features ? to_json(*features) : core::Json(nullptr); }
};

struct FtmsDeviceTargetSettingFeaturesUpdatedEvent {
    std::optional<TargetSettingFeatures> features;
    core::Json payload() const { return features ? to_json(*features) : core::Json(nullptr); }
};

struct FtmsDeviceSupportedSpeedRangeUpdatedEvent {
    FTMSSupportedSpeedRange range;
    core::Json payload() const { return to_json(range); }
};

}  // namespace quelmo::ftms
