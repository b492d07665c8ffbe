// Game input through quelmo-console, the core without a window.
#include "support/console.hpp"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using quelmo::core::Json;
using quelmo::test::Console;

namespace {

// Counts every occurrence of wanted, overlapping ones too, because each search restarts one
// character past the previous match.
int count_lines(const std::string& text, const std::string& wanted) {
    int n = 0;
    for (std::size_t at = text.find(wanted); at != std::string::npos; at = text.find(wanted, at + 1)) ++n;
    return n;
}

}  // namespace

// QUELMO_UINPUT_DEVICE names a path that does not exist, so plugging in the virtual gamepad cannot
// succeed.
TEST(GameInputConsole, WithoutAGamepadBusConnectsFailAndTheModeStillChanges) {
    Console console(std::map<std::string, std::string>{{"QUELMO_UINPUT_DEVICE", "/nonexistent/quelmo/uinput"}});
    const Json not_installed = {{"error", "VigemNotInstalled"}};
    // Both connects answer VigemNotInstalled, so a failure is not remembered and each call tries
    // again. Disconnecting without a gamepad still answers null.
    EXPECT_EQ(console.call("game_input_virtual_gamepad_connect"), not_installed);
    EXPECT_EQ(console.call("game_input_virtual_gamepad_connect"), not_installed);  // tried again
    EXPECT_EQ(console.call("game_input_virtual_gamepad_disconnect"), (Json{{"result", nullptr}}));

    // The mode starts at VRChatOSC, and switching to XInput succeeds even though no gamepad could
    // be plugged in.
    EXPECT_EQ(console.call("game_input_get_input_mode"), (Json{{"result", "VRChatOSC"}}));
    EXPECT_EQ(console.call("game_input_set_input_mode", {{"mode", "XInput"}}), (Json{{"result", nullptr}}));
    EXPECT_EQ(console.call("game_input_get_input_mode"), (Json{{"result", "XInput"}}));
    // Letter case counts: the dispatcher's invalid-args error, the mode unchanged.
    const Json lower_case = console.call("game_input_set_input_mode", {{"mode", "xinput"}});
    ASSERT_TRUE(lower_case.contains("error"));
    EXPECT_TRUE(lower_case["error"].get<std::string>().starts_with(
        "invalid args `mode` for command `game_input_set_input_mode`: unknown variant `xinput`"))
        << lower_case;
    // A quoted "2" is refused because the multiplier is read as f32 and strings are not converted.
    EXPECT_EQ(console.call("game_input_set_speed_multiplier", {{"multiplier", "2"}}),
              (Json{{"error",
                     "invalid args `multiplier` for command `game_input_set_speed_multiplier`: invalid type: "
                     "string \"2\", expected f32"}}));
    // Every other command answers null, a number beyond the f32 range included.
    const std::pair<const char*, Json> commands[] = {
        {"game_input_set_treadmill_speed", {{"speed", 1e40}}},
        {"game_input_set_treadmill_max_speed", {{"speed", 6}}},
        {"game_input_set_autowalk", {{"enabled", true}}},
        {"game_input_compensate_hmd_yaw", {{"enabled", true}}},
        {"game_input_set_speed_multiplier", {{"multiplier", 25}}},
        {"game_input_center_hmd_yaw", Json::object()},
        {"game_input_set_autowalk", {{"enabled", false}}},
    };
    // Each command must answer null. The last get_input_mode then shows the console is still
    // serving commands after all of them.
    for (const auto& [name, args] : commands) EXPECT_EQ(console.call(name, args), (Json{{"result", nullptr}})) << name;
    EXPECT_EQ(console.call("game_input_get_input_mode"), (Json{{"result", "XInput"}}));  // still running

    // The whole stderr is read only after every command, so all the connect attempts are in it.
    const std::string log = console.process().read_stderr();
    // Only two connect commands were sent, yet three tries and three failures are logged, so one
    // try comes from another command in this sequence.
    EXPECT_EQ(count_lines(log, "[quelmo_lib::game_input::vigem][INFO] Connecting to ViGEmBus"), 3);
    EXPECT_EQ(count_lines(log, "[quelmo_lib::game_input::vigem][ERROR] Failed to connect to ViGEmBus: BusNotFound"), 3);
    // Beside each try's code, one line in words for the three.
    EXPECT_EQ(count_lines(log,
                          "[quelmo_lib::game_input::vigem][WARN] XInput mode cannot plug in its virtual gamepad: "
                          "there is no write access to /dev/uinput (or its kernel module is not loaded). "
                          "docs/controller-emulation.md says how to allow it"),
              1);
}
