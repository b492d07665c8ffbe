/*
 * Builds the outward forms of the FTMS model values: feature lists from bit masks, JSON payloads
 * for the events, and one-line debug strings. A mask is split into one enumerator per set bit. The
 * JSON and debug forms of a machine status read the parameters of StoppedOrPausedByUser as flags,
 * and those of every other kind as numbers.
 */
#include "treadmill/ftms/models.hpp"

#include <fmt/format.h>

namespace quelmo::ftms {
namespace {

// Each set bit is cast on its own to the enumerator, so the list follows ascending bit order; a
// zero mask gives an empty list.
template <class E>
std::vector<E> list_from_mask(std::uint32_t mask) {
    std::vector<E> list;
    while (mask != 0) {
        // Two's complement isolates the lowest set bit. For mask 0b1010, ~mask + 1 ends in 0110,
        // so lowest is 0b0010; clearing it leaves 0b1000, the next and last bit.
        const std::uint32_t lowest = mask & (~mask + 1);
        list.push_back(static_cast<E>(lowest));
        mask &= ~lowest;
    }
    return list;
}

// Prints the names comma-separated in brackets, as in "[A, B]"; an empty list gives "[]".
template <class List>
std::string names_debug(const List& list) {
    std::string out = "[";
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0) out += ", ";
        out += core::variant_name(list[i]);
    }
    return out + "]";
}

// Present numbers go through std::to_string; core::debug_optional decides how an absent value
// reads.
template <class T>
std::string debug_number(const std::optional<T>& value) {
    return core::debug_optional(value, [](T v) { return std::to_string(v); });
}

}  // namespace

MachineFeatures machine_features_from_mask(std::uint32_t mask) { return list_from_mask<FTMSMachineFeature>(mask); }
TargetSettingFeatures target_setting_features_from_mask(std::uint32_t mask) {
    return list_from_mask<FTMSTargetSettingFeature>(mask);
}

core::Json FTMSSupportedSpeedRange::to_json() const {
    return {{"min_speed", core::json_f64(min_speed)},
            {"max_speed", core::json_f64(max_speed)},
            {"min_step", core::json_f64(min_step)}};
}

// A status with no parameters becomes the type alone, with no "params" key.
core::Json FTMSMachineStatus::to_json() const {
    core::Json out = {{"type", std::string(core::variant_name(kind))}};
    if (params.empty()) return out;
    // For StoppedOrPausedByUser only the first parameter counts, as a flag where nonzero is true.
    // Any other kind gives one parameter as a bare number and two or more as an array, so {5}
    // gives 5 and {5, 6} gives [5, 6].
    if (kind == MachineStatusKind::StoppedOrPausedByUser) {
        out["params"] = params.front() != 0;
    } else if (params.size() == 1) {
        out["params"] = params.front();
    } else {
        out["params"] = params;
    }
    return out;
}

// Steps becomes JSON null when the state has none, and the speeds go through core::json_f64.
core::Json FTMSTreadmillState::to_json() const {
    return {{"status", status.to_json()},
            {"speed", core::json_f64(speed)},
            {"total_distance", total_distance},
            {"elapsed_time", elapsed_time},
            {"steps", steps ? core::Json(*steps) : core::Json(nullptr)},
            {"max_speed", core::json_f64(max_speed)},
            {"min_speed", core::json_f64(min_speed)}};
}

std::string debug_form(const MachineFeatures& features) { return names_debug(features); }
std::string debug_form(const TargetSettingFeatures& features) { return names_debug(features); }

std::string debug_form(const FTMSSupportedSpeedRange& range) {
    return fmt::format("FTMSSupportedSpeedRange {{ min_speed: {}, max_speed: {}, min_step: {} }}",
                       core::debug_f64(range.min_speed), core::debug_f64(range.max_speed),
                       core::debug_f64(range.min_step));
}

// Unlike to_json, this prints every parameter of StoppedOrPausedByUser, each as true or false.
// Other kinds print numbers, so a status with two parameters reads as its name followed by "(5,
// 6)", and one with none is the bare name.
std::string debug_form(const FTMSMachineStatus& status) {
    std::string out(core::variant_name(status.kind));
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

// Every optional field of the report is printed, absent ones included, in the order of the format
// string, after the flags' names.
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
