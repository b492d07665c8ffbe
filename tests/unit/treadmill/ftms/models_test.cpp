/*
 * Checks the text forms of the fitness-machine models and events: each value has a JSON form built
 * through core helpers and a debug_form log string, and the tests pin both down exactly. Feature
 * bit masks become name lists, machine statuses carry a kind plus zero or more integer parameters,
 * and the treadmill state, speed range and device events nest those forms inside their own. Event
 * types also expose a kebab-case wire name and a payload that is the bare value, with null for an
 * empty optional.
 */
#include "treadmill/ftms/models.hpp"

#include <gtest/gtest.h>

#include "core/json_forms.hpp"
#include "treadmill/ftms/events.hpp"

namespace quelmo::ftms {
namespace {

using K = MachineStatusKind;

// Renders a Json value to text so each expectation compares plain strings, which also pins key
// order and number formatting.
std::string json(const core::Json& value) { return core::json_text(value); }

// Names come out ordered by bit position; a zero mask gives an empty list, and bits 0, 2 and 16
// give exactly three names.
TEST(FtmsFeatures, MasksBecomeListsInBitOrder) {
    EXPECT_EQ(json(core::names_json(machine_features_from_mask(0))), "[]");
    EXPECT_EQ(json(core::names_json(machine_features_from_mask((1u << 0) | (1u << 2) | (1u << 16)))),
              R"(["AverageSpeedSupported","TotalDistanceSupported","UserDataRetentionSupported"])");
    EXPECT_EQ(json(core::names_json(target_setting_features_from_mask(1u << 16))),
              R"(["TargetedCadenceConfigurationSupported"])");
    // The log form keeps the same order but uses unquoted names joined by a comma and space; 0b11
    // sets bits 0 and 1, the speed and inclination settings.
    EXPECT_EQ(debug_form(target_setting_features_from_mask(0b11)),
              "[SpeedTargetSettingSupported, InclinationTargetSettingSupported]");
}

// Kinds without parameters produce only a type key; one parameter is written as a scalar, several
// as an array, and the log form puts them in parentheses. StoppedOrPausedByUser renders its
// parameter as a boolean, 0 as false and 1 as true.
TEST(FtmsMachineStatus, JsonAndLogForms) {
    const struct {
        FTMSMachineStatus status;
        const char* json;
        const char* log;
    } cases[] = {
        {{K::Reset, {}}, R"({"type":"Reset"})", "Reset"},
        {{K::StoppedBySafetyKey, {}}, R"({"type":"StoppedBySafetyKey"})", "StoppedBySafetyKey"},
        {{K::StartedOrResumedByUser, {}}, R"({"type":"StartedOrResumedByUser"})", "StartedOrResumedByUser"},
        {{K::ControlPermissionLost, {}}, R"({"type":"ControlPermissionLost"})", "ControlPermissionLost"},
        {{K::Unknown, {}}, R"({"type":"Unknown"})", "Unknown"},
        {{K::StoppedOrPausedByUser, {0}},
         R"({"type":"StoppedOrPausedByUser","params":false})",
         "StoppedOrPausedByUser(false)"},
        {{K::StoppedOrPausedByUser, {1}},
         R"({"type":"StoppedOrPausedByUser","params":true})",
         "StoppedOrPausedByUser(true)"},
        {{K::TargetSpeedChanged, {350}}, R"({"type":"TargetSpeedChanged","params":350})", "TargetSpeedChanged(350)"},
        {{K::TargetInclineChanged, {-15}},
         R"({"type":"TargetInclineChanged","params":-15})",
         "TargetInclineChanged(-15)"},
        {{K::TargetedDistanceChanged, {70000}},
         R"({"type":"TargetedDistanceChanged","params":70000})",
         "TargetedDistanceChanged(70000)"},
        {{K::TargetedTimeInTwoHeartRateZonesChanged, {300, 600}},
         R"({"type":"TargetedTimeInTwoHeartRateZonesChanged","params":[300,600]})",
         "TargetedTimeInTwoHeartRateZonesChanged(300, 600)"},
        {{K::IndoorBikeSimulationParametersChanged, {-120, 250, 40, 51}},
         R"({"type":"IndoorBikeSimulationParametersChanged","params":[-120,250,40,51]})",
         "IndoorBikeSimulationParametersChanged(-120, 250, 40, 51)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json(c.status.to_json()), c.json);
        EXPECT_EQ(debug_form(c.status), c.log);
    }
}

// A default state reports Unknown status, zero counters, speeds written with a decimal point as
// 0.0, and steps as null in JSON and None in the log form.
TEST(FtmsTreadmillState, FreshAndRunningForms) {
    FTMSTreadmillState fresh;
    EXPECT_EQ(json(fresh.to_json()),
              R"({"status":{"type":"Unknown"},"speed":0.0,"total_distance":0,"elapsed_time":0,"steps":null,)"
              R"("max_speed":0.0,"min_speed":0.0})");
    EXPECT_EQ(debug_form(fresh),
              "FTMSTreadmillState { status: Unknown, speed: 0.0, total_distance: 0, elapsed_time: 0, steps: None, "
              "max_speed: 0.0, min_speed: 0.0 }");

    // Aggregate order is status, speed, total_distance, elapsed_time, steps, max_speed, min_speed;
    // a set step count shows as 1500 in JSON and Some(1500) in the log form.
    FTMSTreadmillState running{{K::TargetSpeedChanged, {350}}, 3.5, 1200, 600, 1500, 0.0, 0.0};
    EXPECT_EQ(json(running.to_json()),
              R"({"status":{"type":"TargetSpeedChanged","params":350},"speed":3.5,"total_distance":1200,)"
              R"("elapsed_time":600,"steps":1500,"max_speed":0.0,"min_speed":0.0})");
    EXPECT_EQ(debug_form(running),
              "FTMSTreadmillState { status: TargetSpeedChanged(350), speed: 3.5, total_distance: 1200, "
              "elapsed_time: 600, steps: Some(1500), max_speed: 0.0, min_speed: 0.0 }");

    // A step count once reported as 0 is a count, not an absence.
    FTMSTreadmillState zero_steps;
    zero_steps.steps = 0;
    zero_steps.speed = 3.0;
    // Substring checks keep this independent of the other fields; a whole speed of 3.0 still keeps
    // its decimal point.
    EXPECT_NE(json(zero_steps.to_json()).find(R"("speed":3.0,)"), std::string::npos);
    EXPECT_NE(json(zero_steps.to_json()).find(R"("steps":0,)"), std::string::npos);
}

TEST(FtmsSpeedRange, Forms) {
    FTMSSupportedSpeedRange range{1.0, 6.0, 0.1};
    EXPECT_EQ(json(range.to_json()), R"({"min_speed":1.0,"max_speed":6.0,"min_step":0.1})");
    EXPECT_EQ(debug_form(range), "FTMSSupportedSpeedRange { min_speed: 1.0, max_speed: 6.0, min_step: 0.1 }");
}

// Wire names are the type names in kebab case; payloads are the bare inner value, so a bool prints
// as false, an empty optional as null, and an empty feature set as an empty list, which differs
// from null.
TEST(FtmsEvents, WireNamesAndBarePayloads) {
    EXPECT_EQ(quelmo::core::wire_name<FtmsDeviceConnectionStatusUpdatedEvent>(),
              "ftms-device-connection-status-updated-event");
    EXPECT_EQ(quelmo::core::wire_name<FtmsDeviceStateUpdatedEvent>(), "ftms-device-state-updated-event");
    EXPECT_EQ(quelmo::core::wire_name<FtmsDeviceMachineFeaturesUpdatedEvent>(),
              "ftms-device-machine-features-updated-event");
    EXPECT_EQ(quelmo::core::wire_name<FtmsDeviceTargetSettingFeaturesUpdatedEvent>(),
              "ftms-device-target-setting-features-updated-event");
    EXPECT_EQ(quelmo::core::wire_name<FtmsDeviceSupportedSpeedRangeUpdatedEvent>(),
              "ftms-device-supported-speed-range-updated-event");
    EXPECT_EQ(json(FtmsDeviceConnectionStatusUpdatedEvent{false}.payload()), "false");
    EXPECT_EQ(json(FtmsDeviceMachineFeaturesUpdatedEvent{std::nullopt}.payload()), "null");
    EXPECT_EQ(json(FtmsDeviceMachineFeaturesUpdatedEvent{MachineFeatures{}}.payload()), "[]");
    EXPECT_EQ(json(FtmsDeviceSupportedSpeedRangeUpdatedEvent{FTMSSupportedSpeedRange{0.5, 10.0, 0.1}}.payload()),
              R"({"min_speed":0.5,"max_speed":10.0,"min_step":0.1})");
    EXPECT_EQ(json(FtmsDeviceSupportedSpeedRangeUpdatedEvent{std::nullopt}.payload()), "null");
}

}  // namespace
}  // namespace quelmo::ftms
