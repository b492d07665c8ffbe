/*
 * Pins the command frame builder and the speed encoder against exact bytes. A frame is F7 A2, then
 * the command, the value, a checksum and FD. The checksum is the low byte of 0xA2 plus command
 * plus value, except that a sum of exactly 0xFF goes out as 0x00.
 */
#include "treadmill/walking_pad/protocol.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using quelmo::ble::Bytes;
using namespace quelmo::walking_pad;

// For command 0x01 and value 0x64 the sum is 0xA2+0x01+0x64 = 0x107, so 0x07 is sent. With value
// 0x5C the sum is 0xFF and is replaced by 0x00. With 0x5D it reaches 0x100 and wraps to 0x00 on
// its own.
TEST(CommandFrame, CarriesChecksumWithTheFFException) {
    struct Case {
        std::uint8_t command, value;
        Bytes frame;
    };
    const Case cases[] = {
        {0x00, 0x00, {0xF7, 0xA2, 0x00, 0x00, 0xA2, 0xFD}},  // status request
        {0x04, 0x01, {0xF7, 0xA2, 0x04, 0x01, 0xA7, 0xFD}},  // start belt
        {0x01, 0x01, {0xF7, 0xA2, 0x01, 0x01, 0xA4, 0xFD}},  // stop belt
        {0x02, 0x00, {0xF7, 0xA2, 0x02, 0x00, 0xA4, 0xFD}},
        {0x02, 0x01, {0xF7, 0xA2, 0x02, 0x01, 0xA5, 0xFD}},
        {0x02, 0x02, {0xF7, 0xA2, 0x02, 0x02, 0xA6, 0xFD}},
        {0x01, 0x5C, {0xF7, 0xA2, 0x01, 0x5C, 0x00, 0xFD}},  // sum 0xFF goes out as 0x00
        {0x01, 0x5D, {0xF7, 0xA2, 0x01, 0x5D, 0x00, 0xFD}},  // sum 0x100 wraps to 0x00
        {0x01, 0x64, {0xF7, 0xA2, 0x01, 0x64, 0x07, 0xFD}},
        {0x01, 0x17, {0xF7, 0xA2, 0x01, 0x17, 0xBA, 0xFD}},
        {0x5C, 0x01, {0xF7, 0xA2, 0x5C, 0x01, 0x00, 0xFD}},  // the exception does not care which byte made it
    };
    for (const auto& c : cases)
        EXPECT_EQ(build_command_packet(c.command, c.value), c.frame) << int(c.command) << "/" << int(c.value);
}

// Speeds are kept in tenths with the fraction dropped, so 2.55 gives 25, not 26. The result is
// clamped to 1..100. Zero, negatives, NaN and minus infinity give 1, and 10.0 and above, including
// infinity, give 100.
TEST(SpeedEncoding, TruncatesTenthsAndKeepsWithinOneToHundred) {
    const std::pair<float, std::uint8_t> cases[] = {
        {2.5f, 25},
        {2.55f, 25},
        {2.3f, 23},
        {9.2f, 92},
        {9.3f, 93},
        {10.0f, 100},
        {3.0f, 30},
        {0.1f, 1},
        {0.0f, 1},
        {0.05f, 1},
        {-3.0f, 1},
        {12.0f, 100},
        {25.6f, 100},
        {std::numeric_limits<float>::quiet_NaN(), 1},
        {std::numeric_limits<float>::infinity(), 100},
        {-std::numeric_limits<float>::infinity(), 1},
    };
    for (auto [speed, value] : cases) EXPECT_EQ(encode_speed_value(speed), value) << speed;
}

TEST(SpeedEncoding, GivesTheFramesOfTheTreadmill) {
    EXPECT_EQ(build_command_packet(kCmdSetSpeed, encode_speed_value(9.2f)),
              (Bytes{0xF7, 0xA2, 0x01, 0x5C, 0x00, 0xFD}));
    EXPECT_EQ(build_command_packet(kCmdSetSpeed, encode_speed_value(0.0f)),
              (Bytes{0xF7, 0xA2, 0x01, 0x01, 0xA4, 0xFD}));
    EXPECT_EQ(build_command_packet(kCmdSetSpeed, encode_speed_value(15.0f)),
              (Bytes{0xF7, 0xA2, 0x01, 0x64, 0x07, 0xFD}));
}
