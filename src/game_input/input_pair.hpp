#pragma once
// The input pair from the game-input values: a pure function, so every width and rounding step
// can be checked without the loop.
#include <cstdint>

#include "game_input/models.hpp"

namespace quelmo::game_input {

/// A headset yaw older than this no longer turns the input.
inline constexpr std::int64_t kHmdYawMaxAgeMs = 5000;

struct PairInputs {
    float speed = 0.0f;      // km/h, as the UI pushed it
    float max_speed = 0.0f;  // km/h that maps to full input; 0 gives no input
    float multiplier = 1.0f;
    bool compensate_yaw = false;  // yaw lock
    double yaw = 0.0;             // degrees
    double yaw_reference = 0.0;   // degrees that count as straight ahead
    std::int64_t yaw_age_ms = 0;  // since the yaw was stored; negative after a clock step back
};

/// Ratio of speed to maximum in f32, within [0, 1]; times the multiplier, in f32 without the yaw
/// lock, in f64 rotated by the yaw difference with it. Each component within [-1, 1]; a
/// component that is not a number gives 0.
InputPair compute_input_pair(const PairInputs& inputs);

/// A component as a stick axis: rounded down after scaling by 32767, within the i16 range; NaN
/// gives 0.
std::int16_t stick_value(double component);

}  // namespace quelmo::game_input
