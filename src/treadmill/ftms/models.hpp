#pragma once
// The values the FTMS driver keeps, reports and decodes, with their JSON forms (what the UI
// receives) and log forms (what debug lines show).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/enum_names.hpp"
#include "core/json_forms.hpp"

namespace quelmo::ftms {

/// Bits 0-16 of the Fitness Machine Features field; the value's code is 1 << bit.
enum class FTMSMachineFeature : std::uint32_t {
    AverageSpeedSupported = 1u << 0,
    CadenceSupported = 1u << 1,
    TotalDistanceSupported = 1u << 2,
    InclinationSupported = 1u << 3,
    ElevationGainSupported = 1u << 4,
    PaceSupported = 1u << 5,
    StepCountSupported = 1u << 6,
    ResistanceLevelSupported = 1u << 7,
    StrideCountSupported = 1u << 8,
    ExpendedEnergySupported = 1u << 9,
    HeartRateMeasurementSupported = 1u << 10,
    MetabolicEquivalentSupported = 1u << 11,
    ElapsedTimeSupported = 1u << 12,
    RemainingTimeSupported = 1u << 13,
    PowerMeasurementSupported = 1u << 14,
    ForceOnBeltAndPowerOutputSupported = 1u << 15,
    UserDataRetentionSupported = 1u << 16,
};
consteval auto enum_names(FTMSMachineFeature) {
    return core::flags_through<FTMSMachineFeature::UserDataRetentionSupported>();
}

/// Bits 0-16 of the Target Setting Features field; the value's code is 1 << bit.
enum class FTMSTargetSettingFeature : std::uint32_t {
    SpeedTargetSettingSupported = 1u << 0,
    InclinationTargetSettingSupported = 1u << 1,
    ResistanceTargetSettingSupported = 1u << 2,
    PowerTargetSettingSupported = 1u << 3,
    HeartRateTargetSettingSupported = 1u << 4,
    TargetedExpendedEnergyConfigurationSupported = 1u << 5,
    TargetedStepNumberConfigurationSupported = 1u << 6,
    TargetedStrideNumberConfigurationSupported = 1u << 7,
    TargetedDistanceConfigurationSupported = 1u << 8,
    TargetedTrainingTimeConfigurationSupported = 1u << 9,
    TargetedTimeInTwoHeartRateZonesConfigurationSupported = 1u << 10,
    TargetedTimeInThreeHeartRateZonesConfigurationSupported = 1u << 11,
    TargetedTimeInFiveHeartRateZonesConfigurationSupported = 1u << 12,
    IndoorBikeSimulationParametersSupported = 1u << 13,
    WheelCircumferenceConfigurationSupported = 1u << 14,
    SpinDownControlSupported = 1u << 15,
    TargetedCadenceConfigurationSupported = 1u << 16,
};
consteval auto enum_names(FTMSTargetSettingFeature) {
    return core::flags_through<FTMSTargetSettingFeature::TargetedCadenceConfigurationSupported>();
}

using MachineFeatures = std::vector<FTMSMachineFeature>;
using TargetSettingFeatures = std::vector<FTMSTargetSettingFeature>;

/// One entry per set bit, lowest first; only bits 0-16 may be set.
MachineFeatures machine_features_from_mask(std::uint32_t mask);
TargetSettingFeatures target_setting_features_from_mask(std::uint32_t mask);

struct FTMSSupportedSpeedRange {
    double min_speed = 0.0;  // km/h
    double max_speed = 0.0;
    double min_step = 0.0;
    core::Json to_json() const;
    friend bool operator==(const FTMSSupportedSpeedRange&, const FTMSSupportedSpeedRange&) = default;
};

/// The last event reported on Fitness Machine Status. Values 1-21 stand for op codes
/// 0x01-0x15, ControlPermissionLost for 0xFF, Unknown for anything else.
enum class MachineStatusKind : std::uint8_t {
    Reset,
    StoppedOrPausedByUser,
    StoppedBySafetyKey,
    StartedOrResumedByUser,
    TargetSpeedChanged,
    TargetInclineChanged,
    TargetResistanceLevelChanged,
    TargetPowerChanged,
    TargetHeartRateChanged,
    TargetedExpendedEnergyChanged,
    TargetedNumberOfStepsChanged,
    TargetedNumberOfStridesChanged,
    TargetedDistanceChanged,
    TargetedTrainingTimeChanged,
    TargetedTimeInTwoHeartRateZonesChanged,
    TargetedTimeInThreeHeartRateZonesChanged,
    TargetedTimeInFiveHeartRateZonesChanged,
    IndoorBikeSimulationParametersChanged,
    WheelCircumferenceChanged,
    SpinDownStatus,
    TargetedCadenceChanged,
    ControlPermissionLost,
    Unknown,
};
consteval auto enum_names(MachineStatusKind) { return core::variants_through<MachineStatusKind::Unknown>(); }

/// A status with its parameters as received, unscaled and positional. The paused flag of
/// StoppedOrPausedByUser is held as 1 (paused) or 0 (stopped).
struct FTMSMachineStatus {
    MachineStatusKind kind = MachineStatusKind::Unknown;
    std::vector<std::int64_t> params;
    core::Json to_json() const;
    friend bool operator==(const FTMSMachineStatus&, const FTMSMachineStatus&) = default;
};

struct FTMSTreadmillState {
    FTMSMachineStatus status;
    double speed = 0.0;                // km/h
    std::uint32_t total_distance = 0;  // m
    std::uint32_t elapsed_time = 0;    // s
    std::optional<std::uint32_t> steps;
    double max_speed = 0.0;  // always 0: the usable range is FTMSSupportedSpeedRange
    double min_speed = 0.0;
    core::Json to_json() const;
    friend bool operator==(const FTMSTreadmillState&, const FTMSTreadmillState&) = default;
};

/// Flag bits of a Treadmill Data notification; bit 13 (reserved by the standard) announces a
/// step count.
enum class FTMSTreadmillDataFlag : std::uint16_t {
    MoreData = 1u << 0,
    AverageSpeedPresent = 1u << 1,
    TotalDistancePresent = 1u << 2,
    InclinationAndRampAngleSettingPresent = 1u << 3,
    ElevationGainPresent = 1u << 4,
    InstantaneousPacePresent = 1u << 5,
    AveragePacePresent = 1u << 6,
    ExpendedEnergyPresent = 1u << 7,
    HeartRatePresent = 1u << 8,
    MetabolicEquivalentPresent = 1u << 9,
    ElapsedTimePresent = 1u << 10,
    RemainingTimePresent = 1u << 11,
    ForceOnBeltAndPowerOutputPresent = 1u << 12,
    StepsPresent = 1u << 13,
};
consteval auto enum_names(FTMSTreadmillDataFlag) { return core::flags_through<FTMSTreadmillDataFlag::StepsPresent>(); }

/// One decoded Treadmill Data notification, raw values as received.
struct FTMSTreadmillDataReport {
    std::vector<FTMSTreadmillDataFlag> flags;
    std::optional<std::uint16_t> instantaneous_speed;  // 0.01 km/h
    std::optional<std::uint16_t> average_speed;
    std::optional<std::uint32_t> total_distance;  // m
    std::optional<std::int16_t> inclination;
    std::optional<std::int16_t> ramp_angle_setting;
    std::optional<std::uint16_t> positive_elevation_gain;
    std::optional<std::uint16_t> negative_elevation_gain;
    std::optional<std::uint8_t> instantaneous_pace;
    std::optional<std::uint8_t> average_pace;
    std::optional<std::uint16_t> total_energy;
    std::optional<std::uint16_t> energy_per_hour;
    std::optional<std::uint8_t> energy_per_minute;
    std::optional<std::uint8_t> heart_rate;
    std::optional<std::uint8_t> metabolic_equivalent;
    std::optional<std::uint16_t> elapsed_time;  // s
    std::optional<std::uint16_t> remaining_time;
    std::optional<std::int16_t> force_on_belt;
    std::optional<std::int16_t> power_output;
    std::optional<std::uint32_t> steps;
    friend bool operator==(const FTMSTreadmillDataReport&, const FTMSTreadmillDataReport&) = default;
};

// Log forms; the feature lists' JSON form is core::names_json.
std::string debug_form(const MachineFeatures& features);
std::string debug_form(const TargetSettingFeatures& features);
std::string debug_form(const FTMSSupportedSpeedRange& range);
std::string debug_form(const FTMSMachineStatus& status);
std::string debug_form(const FTMSTreadmillState& state);
std::string debug_form(const FTMSTreadmillDataReport& report);

}  // namespace quelmo::ftms
