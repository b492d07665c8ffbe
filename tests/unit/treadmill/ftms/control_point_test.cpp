#include "treadmill/ftms/control_point.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace quelmo::ftms {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes set_speed_message(double kmh, const std::optional<FTMSSupportedSpeedRange>& range = std::nullopt) {
    const std::uint16_t target = encode_target_speed(kmh, range);
    const std::uint8_t parameters[] = {static_cast<std::uint8_t>(target & 0xFF),
                                       static_cast<std::uint8_t>(target >> 8)};
    return control_point_message(kOpSetTargetSpeed, parameters);
}

TEST(TargetSpeed, RoundsToTheNearestHundredth) {
    const std::pair<double, Bytes> cases[] = {
        {0.0, {0x02, 0x00, 0x00}},  {3.5, {0x02, 0x5E, 0x01}},          {2.3, {0x02, 0xE6, 0x00}},
        {0.29, {0x02, 0x1D, 0x00}}, {5.0, {0x02, 0xF4, 0x01}},          {1000.0, {0x02, 0xFF, 0xFF}},
        {-2.0, {0x02, 0x00, 0x00}}, {std::nan(""), {0x02, 0x00, 0x00}},
    };
    for (const auto& [kmh, bytes] : cases) EXPECT_EQ(set_speed_message(kmh), bytes) << kmh;
}

// Positive targets are held inside the range; zero and below stay 0 and the treadmill's answer
// decides (raised to the minimum, they moved a belt that was asked to stand still).
TEST(TargetSpeed, PositiveTargetsAreClampedToTheSupportedRange) {
    const FTMSSupportedSpeedRange range{0.5, 6.0, 0.1};
    EXPECT_EQ(encode_target_speed(9.0, range), 600);
    EXPECT_EQ(encode_target_speed(0.2, range), 50);
    EXPECT_EQ(encode_target_speed(2.3, range), 230);
    EXPECT_EQ(encode_target_speed(0.0, range), 0);
    EXPECT_EQ(encode_target_speed(-2.0, range), 0);
    // A range with its ends the wrong way round is not used.
    EXPECT_EQ(encode_target_speed(9.0, FTMSSupportedSpeedRange{6.0, 0.5, 0.1}), 900);
}

TEST(ControlPointMessages, OpCodesAndParameters) {
    const std::uint8_t stop[] = {kStopParameter};
    const std::uint8_t pause[] = {kPauseParameter};
    EXPECT_EQ(control_point_message(kOpReset, {}), (Bytes{0x01}));
    EXPECT_EQ(control_point_message(kOpStartOrResume, {}), (Bytes{0x07}));
    EXPECT_EQ(control_point_message(kOpStopOrPause, stop), (Bytes{0x08, 0x01}));
    EXPECT_EQ(control_point_message(kOpStopOrPause, pause), (Bytes{0x08, 0x02}));
}

TEST(ControlPointResponses, OnlyTheAnswerToTheProcedureCounts) {
    EXPECT_EQ(response_result(Bytes{0x80, 0x07, 0x01}, kOpStartOrResume), 0x01);
    EXPECT_EQ(response_result(Bytes{0x80, 0x07, 0x05}, kOpStartOrResume), 0x05);
    EXPECT_EQ(response_result(Bytes{0x80, 0x00, 0x01}, kOpStartOrResume), std::nullopt);  // Request Control's
    EXPECT_EQ(response_result(Bytes{0x80, 0x07}, kOpStartOrResume), std::nullopt);
    EXPECT_EQ(response_result(Bytes{0x07, 0x80, 0x01}, kOpStartOrResume), std::nullopt);
}

}  // namespace
}  // namespace quelmo::ftms
