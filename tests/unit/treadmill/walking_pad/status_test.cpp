/*
 * Checks status-frame decoding at two levels. read_raw_status gives each stored field as read.
 * parse_status scales speeds to tenths, multiplies distance by ten and maps the state and mode
 * bytes to names. The frame helper builds a 19-byte frame with zeroed trailing bytes and default
 * counters, so each test sets only the fields it examines.
 */
#include "treadmill/walking_pad/status.hpp"

#include <gtest/gtest.h>

#include "core/json_forms.hpp"

using quelmo::core::json_text;
using namespace quelmo::walking_pad;

namespace {

// F8 A2, state, speed, mode, time[3], distance[3], steps[3], last set speed, unknown, button,
// crc, suffix.
std::vector<std::uint8_t> frame(std::uint8_t state, std::uint8_t speed, std::uint8_t mode,
                                std::array<std::uint8_t, 3> time = {0, 0, 0x3C},
                                std::array<std::uint8_t, 3> distance = {0, 0, 0x0C},
                                std::array<std::uint8_t, 3> steps = {0, 0, 0xC8}, std::uint8_t last = 0x19) {
    // The counters take three bytes each, last set speed takes one, and the four bytes for
    // unknown, button, crc and suffix are all zero.
    return {0xF8,        0xA2,     state,    speed,    mode, time[0], time[1], time[2], distance[0], distance[1],
            distance[2], steps[0], steps[1], steps[2], last, 0x00,    0x00,    0x00,    0x00};
}

}  // namespace

// With the defaults, time 0x3C is 60 and raw distance 0x0C is 12, which becomes 120 in the status.
// Speed byte 0x19 (25) becomes 2.5. The id 41720 is 0xA2F8, the first two bytes read low byte
// first.
TEST(StatusFrame, DecodesToRawRecordStatusJsonAndLogForm) {
    const auto bytes = frame(0x01, 0x19, 0x01);
    auto raw = read_raw_status(bytes);
    ASSERT_TRUE(raw);
    EXPECT_EQ(json_text(raw->to_json()),
              R"({"id":41720,"state":1,"speed":25,"mode":1,"running_time":60,"distance":12,"steps":200,)"
              R"("last_set_speed":25,"unknown":0,"last_button_pressed":0,"crc":0,"suffix":0})");
    auto status = parse_status(bytes);
    ASSERT_TRUE(status);
    EXPECT_EQ(json_text(status->to_json()),
              R"({"speed":2.5,"distance":120,"steps":200,"running_time":60,"last_set_speed":2.5,)"
              R"("belt_state":"Running","mode":"Manual","asked_after_start":false})");
    EXPECT_EQ(status->debug_form(),
              "WalkingPadStatus { speed: 2.5, distance: 120, steps: 200, running_time: 60, last_set_speed: 2.5, "
              "belt_state: Running, mode: Manual, asked_after_start: false }");
}

// State bytes 1 and 2 both mean Running, and 6 to 9 count down from 4 to 1. The other state bytes
// listed give Unknown, while the unlisted mode bytes fall back to Automatic instead.
TEST(StatusFrame, MapsEveryStateAndModeByte) {
    const std::pair<std::uint8_t, const char*> states[] = {
        {0, "Stopped"},    {1, "Running"},    {2, "Running"},    {3, "Unknown"},    {4, "Unknown"},  {5, "Standby"},
        {6, "Countdown4"}, {7, "Countdown3"}, {8, "Countdown2"}, {9, "Countdown1"}, {10, "Unknown"}, {255, "Unknown"},
    };
    for (auto [byte, name] : states)
        EXPECT_EQ(to_string(parse_status(frame(byte, 0, 1))->belt_state), name) << int(byte);
    const std::pair<std::uint8_t, const char*> modes[] = {
        {0, "Automatic"}, {1, "Manual"}, {2, "Standby"}, {3, "Automatic"}, {7, "Automatic"}, {255, "Automatic"},
    };
    for (auto [byte, name] : modes) EXPECT_EQ(to_string(parse_status(frame(0, 0, byte))->mode), name) << int(byte);
}

// Counters are big-endian. {01,00,00} is 65536, and an all-FF distance is 16777215, which times
// ten is 167772150. Speed byte 255 gives 25.5, so the parsed speed is not capped at any model
// range.
TEST(StatusFrame, ReadsBigEndianCountersAndUnlimitedSpeeds) {
    auto status = parse_status(frame(1, 255, 1, {0x01, 0x00, 0x00}, {0xFF, 0xFF, 0xFF}, {0x00, 0x00, 0x01}, 30));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->running_time, 65536u);
    EXPECT_EQ(status->distance, 167772150u);
    EXPECT_EQ(status->steps, 1u);
    EXPECT_FLOAT_EQ(status->speed, 25.5f);
    // A whole speed keeps its decimal point in both forms.
    EXPECT_EQ(json_text(status->to_json()),
              R"({"speed":25.5,"distance":167772150,"steps":1,"running_time":65536,"last_set_speed":3.0,)"
              R"("belt_state":"Running","mode":"Manual","asked_after_start":false})");
    EXPECT_NE(status->debug_form().find("last_set_speed: 3.0,"), std::string::npos);
    // A raw distance of 1 shows the factor of ten on its own.
    EXPECT_EQ(parse_status(frame(1, 0, 1, {0, 0, 0}, {0, 0, 1}))->distance, 10u);
}

// Bytes past the nineteenth are ignored. Eighteen bytes, a ten-byte frame or an empty vector all
// give an empty result.
TEST(StatusFrame, DecodesFromTheFirstNineteenBytesAndRefusesShorterOnes) {
    auto longer = frame(1, 0x19, 1);
    longer.push_back(0xAB);
    longer.push_back(0xCD);
    EXPECT_EQ(parse_status(longer), parse_status(frame(1, 0x19, 1)));
    auto shorter = frame(1, 0x19, 1);
    shorter.pop_back();
    EXPECT_FALSE(parse_status(shorter));
    EXPECT_FALSE(parse_status(std::vector<std::uint8_t>{0xF8, 0xA2, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_FALSE(parse_status(std::vector<std::uint8_t>{}));
}
