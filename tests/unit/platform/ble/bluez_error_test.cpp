#include <gtest/gtest.h>

#include "platform/ble/bluez/bus_client.hpp"

namespace {

// BlueZ's texts go into log lines as details: a trailing line feed would leave an empty line,
// and one inside would split the record.
TEST(BluezError, TheTextIsOneLineWithoutTrailingLineFeeds) {
    const struct {
        const char* name;
        const char* message;
        const char* text;
    } cases[] = {
        {"org.bluez.Error.Failed", "Not connected", "org.bluez.Error.Failed: Not connected"},
        {"org.bluez.Error.Failed", "Software caused connection abort\n",
         "org.bluez.Error.Failed: Software caused connection abort"},
        {"org.bluez.Error.Failed", "first\nsecond\r\n\n", "org.bluez.Error.Failed: first\\nsecond"},
        {"org.bluez.Error.Failed", "a \"quoted\"\tname", "org.bluez.Error.Failed: a \\\"quoted\\\"\\tname"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quelmo::ble::bluez::to_error(sdbus::Error(c.name, c.message)).text, c.text) << c.message;
    }
}

}  // namespace
