/*
 * Each event pairs a wire name, built at compile time by core::kebab_case from its type name, with
 * a payload() that returns its single field as JSON rather than an object wrapping it.
 */
#pragma once
// The five FTMS events; each travels as the bare JSON form of its one field.
#include <optional>

#include "core/events.hpp"
#include "ftms/models.hpp"

namespace quelmo::ftms {

struct FtmsDeviceConnectionStatusUpdatedEvent {
    static constexpr auto kWireName = core::kebab_case("FtmsDeviceConnectionStatusUpdatedEvent");
    bool connected = false;
    // The payload is the bare boolean.
    core::Json payload() const { return connected; }
};

struct FtmsDeviceStateUpdatedEvent {
    static constexpr auto kWireName = core::kebab_case("FtmsDeviceStateUpdatedEvent");
    FTMSTreadmillState state;
    core::Json payload() const { return to_json(state); }
};

struct FtmsDeviceMachineFeaturesUpdatedEvent {
    static constexpr auto kWireName = core::kebab_case("FtmsDeviceMachineFeaturesUpdatedEvent");
    std::optional<MachineFeatures> features;
    // JSON null stands for features that are not known.
    core::Json payload() const { return features ? to_json(*features) : core::Json(nullptr); }
};

struct FtmsDeviceTargetSettingFeaturesUpdatedEvent {
    static constexpr auto kWireName = core::kebab_case("FtmsDeviceTargetSettingFeaturesUpdatedEvent");
    std::optional<TargetSettingFeatures> features;
    // The same null rule as the machine features event.
    core::Json payload() const { return features ? to_json(*features) : core::Json(nullptr); }
};

struct FtmsDeviceSupportedSpeedRangeUpdatedEvent {
    static constexpr auto kWireName = core::kebab_case("FtmsDeviceSupportedSpeedRangeUpdatedEvent");
    // Not optional: a sender with no stored range has to supply one, as send_connected_events does
    // with a default.
    FTMSSupportedSpeedRange range;
    core::Json payload() const { return to_json(range); }
};

}  // namespace quelmo::ftms
