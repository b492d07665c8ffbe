#include "treadmill/ftms/models.hpp"

#include <fmt/format.h>

#include <array>
#include <bit>

namespace quelmo::ftms {
namespace {

constexpr std::array<std::string_view, 17> kMachineFeatureNames = {
    "AverageSpeedSupported",
    "CadenceSupported",
    "TotalDistanceSupported",
    "InclinationSupported",
    "ElevationGainSupported",
    "PaceSupported",
    "StepCountSupported",
    "ResistanceLevelSupported",
    "StrideCountSupported",
    "ExpendedEnergySupported",
    "HeartRateMeasurementSupported",
    "MetabolicEquivalentSupported",
    "ElapsedTimeSupported",
    "RemainingTimeSupported",
    "PowerMeasurementSupported",
    "ForceOnBeltAndPowerOutputSupported",
    "UserDataRetentionSupported",
};

constexpr std::array<std::string_view, 17> kTargetSettingFeatureNames = {
    "SpeedTargetSettingSupported",
    "InclinationTargetSettingSupported",
    "ResistanceTargetSettingSupported",
    "PowerTargetSettingSupported",
    "HeartRateTargetSettingSupported",
    "TargetedExpendedEnergyConfigurationSupported",
    "TargetedStepNumberConfigurationSupported",
    "TargetedStrideNumberConfigurationSupported",
    "TargetedDistanceConfigurationSupported",
    "TargetedTrainingTimeConfigurationSupported",
    "TargetedTimeInTwoHeartRateZonesConfigurationSupported",
    "TargetedTimeInThreeHeartRateZonesConfigurationSupported",
    "TargetedTimeInFiveHeartRateZonesConfigurationSupported",
    "IndoorBikeSimulationParametersSupported",
    "WheelCircumferenceConfigurationSupported",
    "SpinDownControlSupported",
    "TargetedCadenceConfigurationSupported",
};

constexpr std::array<std::string_view, 23> kStatusNames = {
    "Reset",
    "StoppedOrPausedByUser",
    "StoppedBySafetyKey",
    "StartedOrResumedByUser",
    "TargetSpeedChanged",
    "TargetInclineChanged",
    "TargetResistanceLevelChanged",
    "TargetPowerChanged",
    "TargetHeartRateChanged",
    "TargetedExpendedEnergyChanged",
    "TargetedNumberOfStepsChanged",
    "TargetedNumberOfStridesChanged",
    "TargetedDistanceChanged",
    "TargetedTrainingTimeChanged",
    "TargetedTimeInTwoHeartRateZonesChanged",
    "TargetedTimeInThreeHeartRateZonesChanged",
    "TargetedTimeInFiveHeartRateZonesChanged",
    "IndoorBikeSimulationParametersChanged",
    "WheelCircumferenceChanged",
    "SpinDownStatus",
    "TargetedCadenceChanged",
    "ControlPermissionLost",
    "Unknown",
};

constexpr std::array<std::string_view, 14> kDataFlagNames = {
    "MoreData",
    "AverageSpeedPresent",
    "TotalDistancePresent",
    "InclinationAndRampAngleSettingPresent",
    "ElevationGainPresent",
    "InstantaneousPacePresent",
    "AveragePacePresent",
    "ExpendedEnergyPresent",
    "HeartRatePresent",
    "MetabolicEquivalentPresent",
    "ElapsedTimePresent",
    "RemainingTimePresent",
    "ForceOnBeltAndPowerOutputPresent",
    "StepsPresent",
};

template <class E>
std::vector<E> list_from_mask(std::uint32_t mask) {
    std::vector<E> list;
    while (mask != 0) {
        const std::uint32_t lowest = mask & (~mask + 1);
        list.push_back(static_cast<E>(lowest));
        mask &= ~lowest;
    }
    return list;
}

template <class E, std::size_t N>
std::string_view name_of(E value, const std::array<std::string_view, N>& names) {
    const auto code = static_cast<std::uint32_t>(value);
    const auto bit = static_cast<std::size_t>(std::countr_zero(code));
    return bit < N ? names[bit] : std::string_view("Unknown");
}

template <class List>
core::Json names_json(const List& list) {
    core::Json out = core::Json::array();
    for (auto value : list) out.push_back(std::string(to_string(value)));
    return out;
}

template <class List>
std::string names_debug(const List& list) {
    std::string out = "[";
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0) out += ", ";
        out += to_string(list[i]);
    }
    return out + "]";
}

template <class T>
std::string debug_number(const std::optional<T>& value) {
    return core::debug_optional(value, [](T v) { return std::to_string(v); });
}

}  // namespace

MachineFeatures machine_features_from_mask(std::uint32_t mask) { return list_from_mask<FTMSMachineFeature>(mask); }
TargetSettingFeatures target_setting_features_from_mask(std::uint32_t mask) {
    return list_from_mask<FTMSTargetSettingFeature>(mask);
}

std::string_view to_string(FTMSMachineFeature feature) { return name_of(feature, kMachineFeatureNames); }
std::string_view to_string(FTMSTargetSettingFeature feature) { return name_of(feature, kTargetSettingFeatureNames); }
std::string_view to_string(FTMSTreadmillDataFlag flag) { return name_of(flag, kDataFlagNames); }
std::string_view to_string(MachineStatusKind kind) { return kStatusNames[static_cast<std::size_t>(kind)]; }

core::Json to_json(const MachineFeatures& features) { return names_json(features); }
core::Json to_json(const TargetSettingFeatures& features) { return names_json(features); }

core::Json to_json(const FTMSSupportedSpeedRange& range) {
    return {{"min_speed", core::json_f64(range.min_speed)},
            {"max_speed", core::json_f64(range.max_speed)},
            {"min_step", core::json_f64(range.min_step)}};
}

core::Json to_json(const FTMSMachineStatus& status) {
    core::Json out = {{"type", std::string(to_string(status.kind))}};
    if (status.params.empty()) return out;
    if (status.kind == MachineStatusKind::StoppedOrPausedByUser) {
        out["params"] = status.params.front() != 0;
    } else if (status.params.size() == 1) {
        out["params"] = status.params.front();
    } else {
        out["params"] = status.params;
    }
    return out;
}

core::Json to_json(const FTMSTreadmillState& state) {
    return {{"status", to_json(state.status)},
            {"speed", core::json_f64(state.speed)},
            {"total_distance", state.total_distance},
            {"elapsed_time", state.elapsed_time},
            {"steps", state.steps ? core::Json(*state.steps) : core::Json(nullptr)},
            {"max_speed", core::json_f64(state.max_speed)},
            {"min_speed", core::json_f64(state.min_speed)}};
}

std::string debug_form(const MachineFeatures& features) { return names_debug(features); }
std::string debug_form(const TargetSettingFeatures& features) { return names_debug(features); }

std::string debug_form(const FTMSSupportedSpeedRange& range) {
    return fmt::format("FTMSSupportedSpeedRange {{ min_speed: {}, max_speed: {}, min_step: {} }}",
                       core::debug_f64(range.min_speed), core::debug_f64(range.max_speed),
                       core::debug_f64(range.min_step));
}

std::string debug_form(const FTMSMachineStatus& status) {
    std::string out(to_string(status.kind));
    if (status.params.empty()) return out;
    out += "(";
    for (std::size_t i = 0; i < status.params.size(); ++i) {
        if (i > 0) out += ", ";
        if (status.kind == MachineStatusKind::StoppedOrPausedByUser)
            out += status.params[i] != 0 ? "true" : "false";
        else
            out += std::to_string(status.params[i]);
    }
    return out + ")";
}

std::string debug_form(const FTMSTreadmillState& state) {
    return fmt::format(
        "FTMSTreadmillState {{ status: {}, speed: {}, total_distance: {}, elapsed_time: {}, steps: {}, "
        "max_speed: {}, min_speed: {} }}",
        debug_form(state.status), core::debug_f64(state.speed), state.total_distance, state.elapsed_time,
        debug_number(state.steps), core::debug_f64(state.max_speed), core::debug_f64(state.min_speed));
}

std::string debug_form(const FTMSTreadmillDataReport& r) {
    return fmt::format(
        "FTMSTreadmillDataReport {{ flags: {}, instantaneous_speed: {}, average_speed: {}, total_distance: {}, "
        "inclination: {}, ramp_angle_setting: {}, positive_elevation_gain: {}, negative_elevation_gain: {}, "
        "instantaneous_pace: {}, average_pace: {}, total_energy: {}, energy_per_hour: {}, "
        "energy_per_minute: {}, heart_rate: {}, metabolic_equivalent: {}, elapsed_time: {}, "
        "remaining_time: {}, force_on_belt: {}, power_output: {}, steps: {} }}",
        names_debug(r.flags), debug_number(r.instantaneous_speed), debug_number(r.average_speed),
        debug_number(r.total_distance), debug_number(r.inclination), debug_number(r.ramp_angle_setting),
        debug_number(r.positive_elevation_gain), debug_number(r.negative_elevation_gain),
        debug_number(r.instantaneous_pace), debug_number(r.average_pace), debug_number(r.total_energy),
        debug_number(r.energy_per_hour), debug_number(r.energy_per_minute), debug_number(r.heart_rate),
        debug_number(r.metabolic_equivalent), debug_number(r.elapsed_time), debug_number(r.remaining_time),
        debug_number(r.force_on_belt), debug_number(r.power_output), debug_number(r.steps));
}

}  // namespace quelmo::ftms
