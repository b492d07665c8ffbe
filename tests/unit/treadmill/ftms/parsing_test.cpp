/*
 * Feeds raw notification and characteristic bytes to the FTMS parsers and checks both the decoded
 * values and the error codes. Treadmill data starts with a 16-bit little-endian flag word that
 * decides which fields follow, and the bytes must match those fields exactly; machine status is an
 * op code whose first byte picks the parameter layout, with unlisted codes decoded as Unknown
 * rather than rejected. Features and speed range are fixed layouts, each failing with its own
 * error string, and debug_bytes prints the input when a check fails.
 */
#include "treadmill/ftms/parsing.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quelmo::ftms {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Flag = FTMSTreadmillDataFlag;
using K = MachineStatusKind;

TEST(TreadmillData, DecodesPresentFields) {
    struct Case {
        Bytes bytes;
        FTMSTreadmillDataReport expected;
    };
    // Flag bit 0 (MoreData) means no instantaneous speed follows, so a report with only this flag
    // has no fields; when the bit is clear the speed is present without a flag of its own in the
    // list.
    FTMSTreadmillDataReport more_data{{Flag::MoreData}};
    FTMSTreadmillDataReport speed_only;
    speed_only.instantaneous_speed = 350;
    FTMSTreadmillDataReport distance_time{{Flag::MoreData, Flag::TotalDistancePresent, Flag::ElapsedTimePresent}};
    distance_time.total_distance = 1200;
    distance_time.elapsed_time = 600;
    FTMSTreadmillDataReport steps{{Flag::MoreData, Flag::StepsPresent}};
    steps.steps = 1500;
    FTMSTreadmillDataReport incline{{Flag::MoreData, Flag::InclinationAndRampAngleSettingPresent}};
    incline.inclination = -15;
    incline.ramp_angle_setting = 10;
    FTMSTreadmillDataReport energy{{Flag::MoreData, Flag::ExpendedEnergyPresent}};
    // Multi-byte fields are little endian, so bytes 01 02 give 0x0201.
    energy.total_energy = 0x0201;
    energy.energy_per_hour = 0x0403;
    energy.energy_per_minute = 5;
    // What the fake treadmill sends: speed, distance, time and steps.
    FTMSTreadmillDataReport full{{Flag::TotalDistancePresent, Flag::ElapsedTimePresent, Flag::StepsPresent}};
    full.instantaneous_speed = 500;
    full.total_distance = 70000;
    full.elapsed_time = 61;
    full.steps = 42;

    // Worked case: flags 0x0405 set bits 0, 2 and 10, so there is no speed, a three-byte distance
    // B0 04 00 = 1200 and a two-byte time 58 02 = 600. In the last case flags 0x2404 clear bit 0,
    // so speed F4 01 = 500 leads, then distance 70 11 01 = 70000, time 3D 00 = 61 and three step
    // bytes 2A 00 00 = 42, twelve bytes in all; F1 FF in the incline case reads as the signed -15.
    const Case cases[] = {
        {{0x01, 0x00}, more_data},
        {{0x01, 0xC0}, more_data},  // bits 14 and 15 are ignored
        {{0x00, 0x00, 0x5E, 0x01}, speed_only},
        {{0x05, 0x04, 0xB0, 0x04, 0x00, 0x58, 0x02}, distance_time},
        {{0x01, 0x20, 0xDC, 0x05, 0x00}, steps},
        {{0x09, 0x00, 0xF1, 0xFF, 0x0A, 0x00}, incline},
        {{0x81, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05}, energy},
        {{0x04, 0x24, 0xF4, 0x01, 0x70, 0x11, 0x01, 0x3D, 0x00, 0x2A, 0x00, 0x00}, full},
    };
    for (const auto& c : cases) {
        auto report = parse_treadmill_data(c.bytes);
        ASSERT_TRUE(report) << debug_bytes(c.bytes);
        EXPECT_EQ(*report, c.expected) << debug_bytes(c.bytes);
    }
}

// Input that the flagged fields do not consume exactly fails with INVALID_DATA, whether the flag
// word is missing, a field is cut short or bytes are left over.
TEST(TreadmillData, RejectsShortCutOffAndOverlongNotifications) {
    const Bytes invalid[] = {
        {},
        {0x00},
        {0x00, 0x00, 0x5E},                          // speed cut short
        {0x00, 0x00, 0x5E, 0x01, 0x00},              // one byte left over
        {0x04, 0x04, 0xB0, 0x04, 0x00, 0x58, 0x02},  // with the speed present, the time is cut short
        {0x81, 0x00, 0x01, 0x02, 0x03, 0x04},        // energy needs five bytes
    };
    for (const auto& bytes : invalid) {
        auto report = parse_treadmill_data(bytes);
        ASSERT_FALSE(report) << debug_bytes(bytes);
        EXPECT_EQ(report.error(), "INVALID_DATA");
    }
    // Every field present is the longest valid notification: 37 bytes; one more fails.
    Bytes longest(37, 0);
    // Bytes FE 3F give flags 0x3FFE: bits 1 to 13 set and bit 0 clear, so the speed is present as
    // well.
    longest[0] = 0xFE;
    longest[1] = 0x3F;
    EXPECT_TRUE(parse_treadmill_data(longest));
    longest.push_back(0);
    EXPECT_FALSE(parse_treadmill_data(longest));
}

TEST(TreadmillData, LogFormListsEveryField) {
    // Flags 0x0404 leave bit 0 clear, so speed 5E 01 = 350 comes before distance 1200 and time
    // 600.
    auto report = parse_treadmill_data(Bytes{0x04, 0x04, 0x5E, 0x01, 0xB0, 0x04, 0x00, 0x58, 0x02});
    ASSERT_TRUE(report);
    // Every field is printed in order as Some(value) or None, while flags lists only the set
    // flags.
    EXPECT_EQ(debug_form(*report),
              "FTMSTreadmillDataReport { flags: [TotalDistancePresent, ElapsedTimePresent], "
              "instantaneous_speed: Some(350), average_speed: None, total_distance: Some(1200), inclination: None, "
              "ramp_angle_setting: None, positive_elevation_gain: None, negative_elevation_gain: None, "
              "instantaneous_pace: None, average_pace: None, total_energy: None, energy_per_hour: None, "
              "energy_per_minute: None, heart_rate: None, metabolic_equivalent: None, elapsed_time: Some(600), "
              "remaining_time: None, force_on_belt: None, power_output: None, steps: None }");
}

// The first byte selects the status; Reset ignores its trailing bytes and TargetSpeedChanged reads
// only its two, so extra data is accepted. For the pause status, byte 0x02 gives 1 while 0x01 and
// 0x07 give 0. Code 0x12 reads 88 FF as the signed -120, then 250, then single bytes 40 and 51.
// Codes 0x00, 0x16 and 0xFE decode as Unknown instead of failing.
TEST(MachineStatus, DecodesEachShape) {
    const struct {
        Bytes bytes;
        FTMSMachineStatus expected;
    } cases[] = {
        {{0x01, 0x99, 0x99}, {K::Reset, {}}},
        {{0x02, 0x02}, {K::StoppedOrPausedByUser, {1}}},
        {{0x02, 0x01}, {K::StoppedOrPausedByUser, {0}}},
        {{0x02, 0x07}, {K::StoppedOrPausedByUser, {0}}},
        {{0x04}, {K::StartedOrResumedByUser, {}}},
        {{0x05, 0x5E, 0x01}, {K::TargetSpeedChanged, {350}}},
        {{0x05, 0x5E, 0x01, 0xFF, 0xFF}, {K::TargetSpeedChanged, {350}}},
        {{0x06, 0xF1, 0xFF}, {K::TargetInclineChanged, {-15}}},
        {{0x09, 0xB4}, {K::TargetHeartRateChanged, {180}}},
        {{0x0D, 0x70, 0x11, 0x01}, {K::TargetedDistanceChanged, {70000}}},
        {{0x11, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0}, {K::TargetedTimeInFiveHeartRateZonesChanged, {1, 2, 3, 4, 5}}},
        {{0x12, 0x88, 0xFF, 0xFA, 0x00, 0x28, 0x33}, {K::IndoorBikeSimulationParametersChanged, {-120, 250, 40, 51}}},
        {{0x15, 0x50, 0x00}, {K::TargetedCadenceChanged, {80}}},
        {{0xFF}, {K::ControlPermissionLost, {}}},
        {{0x00}, {K::Unknown, {}}},
        {{0x16}, {K::Unknown, {}}},
        {{0xFE, 0x01}, {K::Unknown, {}}},
    };
    for (const auto& c : cases) {
        auto status = parse_machine_status(c.bytes);
        ASSERT_TRUE(status) << debug_bytes(c.bytes);
        EXPECT_EQ(*status, c.expected) << debug_bytes(c.bytes);
    }
    // These fail because there is no op code at all or a known code's parameters are cut short:
    // 0x05 with one speed byte, 0x0D with two distance bytes, 0x11 with nine zone bytes instead of
    // ten.
    const Bytes invalid[] = {{}, {0x02}, {0x05, 0x5E}, {0x0D, 0x70, 0x11}, {0x11, 1, 0, 2, 0, 3, 0, 4, 0, 5}};
    for (const auto& bytes : invalid) {
        auto status = parse_machine_status(bytes);
        ASSERT_FALSE(status) << debug_bytes(bytes);
        EXPECT_EQ(status.error(), "INVALID_DATA");
    }
}

// Two 32-bit little-endian fields, machine then target setting, keep only bits 0 through 16.
// Machine 0xFFFF1044 keeps bits 2, 6, 12 and 16, and target 0x80010001 keeps bits 0 and 16 and
// drops bit 31.
TEST(FeatureValue, KeepsBitsZeroToSixteenOfEachField) {
    auto features = parse_features(Bytes{0x44, 0x10, 0xFF, 0xFF, 0x01, 0x00, 0x01, 0x80});
    ASSERT_TRUE(features);
    EXPECT_EQ(debug_form(features->machine),
              "[TotalDistanceSupported, StepCountSupported, ElapsedTimeSupported, UserDataRetentionSupported]");
    EXPECT_EQ(debug_form(features->target_setting),
              "[SpeedTargetSettingSupported, TargetedCadenceConfigurationSupported]");
    // Seven and nine bytes both fail on either side of the eight-byte layout, with
    // INVALID_FEATURES_DATA.
    for (std::size_t size : {7u, 9u}) {
        auto wrong = parse_features(Bytes(size, 0));
        ASSERT_FALSE(wrong);
        EXPECT_EQ(wrong.error(), "INVALID_FEATURES_DATA");
    }
}

// Three little-endian 16-bit values in hundredths of km/h: 0x0032 = 50 gives 0.5, 0x03E8 = 1000
// gives 10.0 and 0x000A = 10 gives 0.1; five bytes leave the step incomplete.
TEST(SpeedRangeValue, HundredthsOfKmh) {
    auto range = parse_speed_range(Bytes{0x32, 0x00, 0xE8, 0x03, 0x0A, 0x00});
    ASSERT_TRUE(range);
    EXPECT_EQ(*range, (FTMSSupportedSpeedRange{0.5, 10.0, 0.1}));
    auto short_value = parse_speed_range(Bytes{0x32, 0x00, 0xE8, 0x03, 0x0A});
    ASSERT_FALSE(short_value);
    EXPECT_EQ(short_value.error(), "INVALID_SPEED_RANGE_DATA");
    // Each byte is printed in decimal inside brackets, the form the failure messages above use.
    EXPECT_EQ(debug_bytes(Bytes{0x32, 0x00, 0xE8}), "[50, 0, 232]");
}

}  // namespace
}  // namespace quelmo::ftms
