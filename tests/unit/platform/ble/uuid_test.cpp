/*
 * Checks that a 16-bit number is placed into the Bluetooth base UUID, and that parsing accepts
 * only the 36-character hyphenated hex form, in upper or lower case, while printing gives lower
 * case.
 */
#include <gtest/gtest.h>

#include "platform/ble/ble.hpp"

using quelmo::ble::Uuid;

TEST(Uuid, ShortNumbersSitOnTheBluetoothBaseUuid) {
    // The 16-bit number becomes the four hex digits after the leading 0000.
    EXPECT_EQ(Uuid::from_u16(0x1826).to_string(), "00001826-0000-1000-8000-00805f9b34fb");
    EXPECT_EQ(Uuid::from_u16(0xFE02).to_string(), "0000fe02-0000-1000-8000-00805f9b34fb");
    EXPECT_NE(Uuid::from_u16(0xFE01), Uuid::from_u16(0xFE02));
}

TEST(Uuid, ParsesTheCanonicalFormInAnyCaseAndRefusesEverythingElse) {
    struct Case {
        const char* text;
        bool valid;
    };
    const Case cases[] = {
        {"00001826-0000-1000-8000-00805f9b34fb", true},
        {"00001826-0000-1000-8000-00805F9B34FB", true},
        {"0000182600001000800000805f9b34fb", false},       // no hyphens
        {"00001826-0000-1000-8000-00805f9b34f", false},    // short
        {"00001826-0000-1000-8000-00805f9b34fbb", false},  // long
        {"0000182g-0000-1000-8000-00805f9b34fb", false},   // not hex
        {"00001826-00001-000-8000-00805f9b34fb", false},   // hyphen misplaced
        {"1826", false},
        {"", false},
    };
    for (const auto& c : cases) {
        const auto parsed = Uuid::parse(c.text);
        EXPECT_EQ(parsed.has_value(), c.valid) << c.text;
        if (parsed) {
            // Each accepted spelling, whatever its case, is the same value as from_u16(0x1826).
            EXPECT_EQ(*parsed, Uuid::from_u16(0x1826)) << c.text;
        }
    }
    const auto custom = Uuid::parse("6E400001-B5A3-F393-E0A9-E50E24DCCA9E");
    ASSERT_TRUE(custom);
    EXPECT_EQ(custom->to_string(), "6e400001-b5a3-f393-e0a9-e50e24dcca9e");
}
