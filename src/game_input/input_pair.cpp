#include "game_input/input_pair.hpp"

#include <cmath>

namespace quelmo::game_input {
namespace {

constexpr double kDegreesToRadians = 0.017453292519943295;

// fmax and fmin give the number when the other side is NaN; a NaN left over becomes 0 first,
// so it never reads as full backwards.
double clamp_component(double value) {
    if (std::isnan(value)) return 0.0;
    return std::fmin(std::fmax(value, -1.0), 1.0);
}

}  // namespace

InputPair compute_input_pair(const PairInputs& in) {
    if (in.max_speed == 0.0f) return {0.0, 0.0};
    const float ratio = std::fmin(std::fmax(in.speed / in.max_speed, 0.0f), 1.0f);
    const bool rotate = in.compensate_yaw && in.yaw_age_ms <= kHmdYawMaxAgeMs;
    if (!rotate) return {clamp_component(static_cast<double>(in.multiplier * ratio)), 0.0};
    const double angle = std::fmod(in.yaw - in.yaw_reference, 360.0) * kDegreesToRadians;
    const double k = in.multiplier;
    const double r = ratio;
    return {clamp_component(k * (r * std::cos(angle))), clamp_component(k * (r * std::sin(angle)))};
}

std::int16_t stick_value(double component) {
    if (std::isnan(component)) return 0;
    const double scaled = std::floor(component * 32767.0);
    return static_cast<std::int16_t>(std::fmin(std::fmax(scaled, -32768.0), 32767.0));
}

}  // namespace quelmo::game_input
