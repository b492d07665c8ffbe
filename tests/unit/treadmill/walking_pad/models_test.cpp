/*
 * Checks three things for the walking pad: the speed range looked up from a model name, the
 * mode-name parser, and the wire names and JSON payloads of the events. Each check compares
 * against fixed JSON text or enum values.
 */
#include "treadmill/walking_pad/models.hpp"

#include <gtest/gtest.h>

#include "core/json_forms.hpp"
#include "treadmill/walking_pad/events.hpp"

using quelmo::core::json_text;
using namespace quelmo::walking_pad;

// Only the exact names R1 Pro, Dynamax and KS-ST-A1P get their own ranges. Any change of case, a
// trailing space or a shortened name falls back to 0.5 to 6.0. Plain WalkingPad also gets 0.5 to
// 6.0, so these rows cannot show whether it is matched by name or by default.
TEST(SpeedRange, IsChosenByExactModelName) {
    struct Case {
        const char* name;
        const char* json;
    };
    const Case cases[] = {
        {"R1 Pro", R"({"min_speed":0.5,"max_speed":10.0,"min_step":0.1})"},
        {"Dynamax", R"({"min_speed":1.0,"max_speed":9.0,"min_step":0.1})"},
        {"KS-ST-A1P", R"({"min_speed":0.5,"max_speed":5.0,"min_step":0.1})"},
        {"WalkingPad", R"({"min_speed":0.5,"max_speed":6.0,"min_step":0.1})"},
        {"walkingpad", R"({"min_speed":0.5,"max_speed":6.0,"min_step":0.1})"},
        {"WalkingPad ", R"({"min_speed":0.5,"max_speed":6.0,"min_step":0.1})"},
        {"R1", R"({"min_speed":0.5,"max_speed":6.0,"min_step":0.1})"},
        {"r1 pro", R"({"min_speed":0.5,"max_speed":6.0,"min_step":0.1})"},
        {"Unknown Device", R"({"min_speed":0.5,"max_speed":6.0,"min_step":0.1})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(json_text(supported_speed_range_for_model(c.name).to_json()), c.json) << c.name;
}

// Parsing needs the exact variant spelling. A lowercase name or a trailing space gives an empty
// result, which EXPECT_FALSE checks through its boolean conversion.
TEST(ModeNames, AreExactAndCaseSensitive) {
    EXPECT_EQ(quelmo::core::variant_from_name<WalkingPadMode>("Automatic"), WalkingPadMode::Automatic);
    EXPECT_EQ(quelmo::core::variant_from_name<WalkingPadMode>("Manual"), WalkingPadMode::Manual);
    EXPECT_EQ(quelmo::core::variant_from_name<WalkingPadMode>("Standby"), WalkingPadMode::Standby);
    EXPECT_FALSE(quelmo::core::variant_from_name<WalkingPadMode>("manual"));
    EXPECT_FALSE(quelmo::core::variant_from_name<WalkingPadMode>("Manual "));
}

TEST(Events, TravelUnderTheirWireNamesWithBareOrNullPayloads) {
    EXPECT_EQ(quelmo::core::wire_name<WalkingPadDeviceConnectionStatusUpdatedEvent>(),
              "walking-pad-device-connection-status-updated-event");
    EXPECT_EQ(quelmo::core::wire_name<WalkingPadStatusUpdatedEvent>(), "walking-pad-status-updated-event");
    EXPECT_EQ(quelmo::core::wire_name<WalkingPadDeviceSupportedSpeedRangeUpdatedEvent>(),
              "walking-pad-device-supported-speed-range-updated-event");
    // The connection event carries its bool as a bare JSON value. Default-built status and
    // speed-range events serialize their payload as null.
    EXPECT_EQ(json_text(WalkingPadDeviceConnectionStatusUpdatedEvent{false}.payload()), "false");
    EXPECT_EQ(json_text(WalkingPadStatusUpdatedEvent{}.payload()), "null");
    EXPECT_EQ(json_text(WalkingPadDeviceSupportedSpeedRangeUpdatedEvent{}.payload()), "null");
}
