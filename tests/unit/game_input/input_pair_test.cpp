// The pair from the game-input values, its text on the OSC wire and its stick values.
#include "game_input/input_pair.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/json_forms.hpp"

namespace quelmo::game_input {
namespace {

// Used in the stick-value cases, where a NaN component must give 0.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Used for the infinity-over-infinity case, whose ratio is not a number and must come out as 0
// rather than full backwards.
constexpr float kInf = std::numeric_limits<float>::infinity();

// Builds inputs from speed, maximum and multiplier alone and leaves the other members at their
// defaults; every case built this way shows no rotation.
PairInputs off(float speed, float max, float multiplier) { return {speed, max, multiplier}; }
// Sets the fourth member true and adds the yaw, its reference and its age in milliseconds; an age
// of 0 is a fresh yaw, while 5000 still turns and 5001 does not.
PairInputs locked(float speed, float max, float multiplier, double yaw, double reference, std::int64_t age = 0) {
    return {speed, max, multiplier, true, yaw, reference, age};
}

// For example, half speed is 3 / 6 * 1 = 0.5, and 0.5 * 32767 = 16383.5 rounds down to 16383. With
// yaw 100 and reference 10 the turn is 90 degrees, so 0.5 moves to horizontal and vertical keeps
// cos(90°) * 0.5, about 3e-17.
TEST(InputPair, FromSpeedMultiplierAndYaw) {
    struct Case {
        const char* what;
        PairInputs in;
        const char* vertical;
        const char* horizontal;
        std::int16_t lx, ly;
    };
    // The expected texts are compared exactly as display_f64 writes them, including "-0" and every
    // digit of the widened f32 product.
    const Case cases[] = {
        {"half speed", off(3, 6, 1), "0.5", "0", 0, 16383},
        {"f32 product widened", off(2, 5, 1.5f), "0.6000000238418579", "0", 0, 19660},
        {"turned 90 degrees: cos of the f64 angle is not 0", locked(3, 6, 1, 100, 10),
         "0.00000000000000003061616997868383", "0.5", 16383, 0},
        {"difference -350 turns like +10", locked(3, 6, 1, 5, 355), "0.492403876506104", "0.0868240888334652", 2844,
         16134},
        {"zero speed turned 180 gives -0", locked(0, 6, 1, 190, 10), "-0", "0", 0, 0},
        {"turned -90: horizontal negative", locked(3, 6, 1, 10, 100), "0.00000000000000003061616997868383", "-0.5",
         -16384, 0},
        {"yaw 5000 ms old still turns", locked(3, 6, 1, 100, 10, 5000), "0.00000000000000003061616997868383", "0.5",
         16383, 0},
        {"yaw 5001 ms old: no rotation", locked(3, 6, 1, 100, 10, 5001), "0.5", "0", 0, 16383},
        {"never a yaw (age of the epoch): no rotation", locked(3, 6, 1, 100, 10, 1'700'000'000'000), "0.5", "0", 0,
         16383},
        {"clock stepped back: rotation stays", locked(3, 6, 1, 100, 10, -20), "0.00000000000000003061616997868383",
         "0.5", 16383, 0},
        {"max 0", off(3, 0, 1), "0", "0", 0, 0},
        {"max -0", off(3, -0.0f, 1), "0", "0", 0, 0},
        {"above the maximum: ratio 1, clamped", off(9, 6, 2), "1", "0", 0, 32767},
        {"negative speed: ratio 0", off(-3, 6, 1), "0", "0", 0, 0},
        {"inf over inf is no number: 0, not full backwards", off(kInf, kInf, 1), "0", "0", 0, 0},
        {"turned 180 at full: vertical -1", locked(6, 6, 1, 190, 10), "-1", "0.00000000000000012246467991473532", 0,
         -32767},
    };
    // Each case checks both texts, then the horizontal component as LX and the vertical as LY.
    for (const Case& c : cases) {
        const InputPair pair = compute_input_pair(c.in);
        EXPECT_EQ(core::display_f64(pair.vertical), c.vertical) << c.what;
        EXPECT_EQ(core::display_f64(pair.horizontal), c.horizontal) << c.what;
        EXPECT_EQ(stick_value(pair.horizontal), c.lx) << c.what;
        EXPECT_EQ(stick_value(pair.vertical), c.ly) << c.what;
    }
}

// The component is scaled by 32767 and rounded down, then kept within the int16 range: -0.5 gives
// -16383.5, which becomes -16384, and -2.0 gives -65534, which is held at -32768.
TEST(InputPair, StickValuesRoundDownWithinTheAxis) {
    const std::pair<double, std::int16_t> cases[] = {
        {1.0, 32767}, {-1.0, -32767}, {0.5, 16383}, {-0.5, -16384}, {2.0, 32767}, {-2.0, -32768}, {kNaN, 0}, {-0.0, 0},
    };
    for (auto [component, stick] : cases) EXPECT_EQ(stick_value(component), stick) << component;
}

}  // namespace
}  // namespace quelmo::game_input
