// The game-input values as the commands and headset tracking set them, and the mode changes.
#include "game_input/settings.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <limits>
#include <thread>

#include "game_input/gamepad.hpp"
#include "game_input/input_loop.hpp"
#include "support/recording_gamepad_bus.hpp"
#include "support/run.hpp"

namespace quelmo::game_input {
namespace {

namespace bus = platform::gamepad_bus;
using namespace std::chrono_literals;
using test::run;

// The stored multiplier is held between 0.1 and 10. A value below is raised to 0.1, one above is
// lowered to 10, NaN becomes 0.1 and +infinity becomes 10.
TEST(GameInputSettings, MultiplierIsKeptWithinATenthAndTen) {
    const std::pair<float, float> cases[] = {
        {0.0f, 0.1f},
        {-3.0f, 0.1f},
        {0.05f, 0.1f},
        {25.0f, 10.0f},
        {1.5f, 1.5f},
        {std::numeric_limits<float>::quiet_NaN(), 0.1f},
        {std::numeric_limits<float>::infinity(), 10.0f},
    };
    // Each value is set, then read back from the stored game-input values.
    for (auto [given, stored] : cases) {
        run(set_speed_multiplier(given));
        EXPECT_EQ(run(read_game_input_values()).multiplier, stored) << given;
    }
}

// A finite yaw is stored together with a positive update stamp. A NaN or infinite yaw changes
// neither the yaw nor the stamp.
TEST(GameInputSettings, HeadsetYawIsStampedAndANonFiniteOneIgnored) {
    run(set_hmd_yaw(42.0));
    const GameInputValues before = run(read_game_input_values());
    EXPECT_EQ(before.yaw, 42.0);
    EXPECT_GT(before.yaw_updated_at, 0);
    // The pause makes any new stamp differ from the first one, so an accepted bad yaw would show
    // up in yaw_updated_at.
    std::this_thread::sleep_for(5ms);
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        run(set_hmd_yaw(bad));
        const GameInputValues after = run(read_game_input_values());
        EXPECT_EQ(after.yaw, 42.0);
        EXPECT_EQ(after.yaw_updated_at, before.yaw_updated_at);
    }
    // Autowalk on re-centres on the current yaw, every time.
    run(set_autowalk(true));
    EXPECT_EQ(run(read_game_input_values()).yaw_reference, 42.0);
    run(set_hmd_yaw(300.0));
    // Autowalk is already on here, yet setting it again still copies the current yaw into the
    // reference.
    run(set_autowalk(true));
    EXPECT_EQ(run(read_game_input_values()).yaw_reference, 300.0);
}

// The fixture installs a recording bus with a one-second request timeout. TearDown returns to
// VRChatOSC and stops the pad, so the next test starts in the default mode that the first test
// expects.
class InputModes : public ::testing::Test {
protected:
    std::shared_ptr<test::RecordingGamepadBus> port = std::make_shared<test::RecordingGamepadBus>();
    void SetUp() override {
        use_gamepad_bus(port);
        vigem_request_timeout.set(1s);
    }
    void TearDown() override {
        run(set_input_mode(InputMode::VRChatOSC));
        run(stop_virtual_gamepad());
        use_gamepad_bus(nullptr);
        vigem_request_timeout.reset();
    }
};

// Asking for the mode already set sends no second plug-in. Leaving XInput unplugs the pad, but the
// bus stays connected.
TEST_F(InputModes, XInputConnectsTheGamepadAndLeavingItUnplugs) {
    EXPECT_EQ(run(input_mode()), InputMode::VRChatOSC);
    run(set_input_mode(InputMode::XInput));
    EXPECT_EQ(run(input_mode()), InputMode::XInput);
    EXPECT_EQ(run(virtual_gamepad_state()), VirtualGamepadState::PluggedIn);
    run(set_input_mode(InputMode::XInput));  // the same mode: nothing happens
    EXPECT_EQ(port->count(bus::kPlugIn), 1u);
    run(set_input_mode(InputMode::VRChatOSC));
    EXPECT_EQ(run(input_mode()), InputMode::VRChatOSC);
    EXPECT_EQ(run(virtual_gamepad_state()), VirtualGamepadState::BusConnected);
    EXPECT_EQ(port->count(bus::kUnplug), 1u);
}

// The game's last word from the pad is a centred stick, not the walk it had before the switch.
TEST_F(InputModes, LeavingXInputWhileWalkingCentresTheStickBeforeThePadGoes) {
    // The report for the 0.5 walk goes out while the mode is XInput, with Y = 0.5 * 32767 rounded
    // down to 16383.
    run(set_input_mode(InputMode::XInput));
    run(send_input(InputPair{0.5, 0.0}, true));
    run(set_input_mode(InputMode::VRChatOSC));
    // This send comes after the switch and puts no record on the bus, as the expected list shows.
    run(send_input(InputPair{}, true));  // the next test starts standing

    // Each entry holds the request code and the stick's Y, read little-endian from bytes 14 and 15
    // of a report. An unplug carries 0 as its Y.
    std::vector<std::pair<std::uint32_t, std::int16_t>> sent;  // code, and the stick's Y of a report
    for (const auto& r : port->requests()) {
        if (r.code == bus::kSubmitReport)
            sent.emplace_back(r.code, static_cast<std::int16_t>(r.bytes[14] | r.bytes[15] << 8));
        if (r.code == bus::kUnplug) sent.emplace_back(r.code, 0);
    }
    // The centred report comes before the unplug, so it is sent by the mode switch itself.
    EXPECT_EQ(sent, (std::vector<std::pair<std::uint32_t, std::int16_t>>{
                        {bus::kSubmitReport, 16383}, {bus::kSubmitReport, 0}, {bus::kUnplug, 0}}));
}

// With no interface listed the pad cannot connect, but the mode still reads as XInput.
TEST_F(InputModes, XInputIsKeptWhenNoBusIsInstalled) {
    port->set_interfaces({});
    run(set_input_mode(InputMode::XInput));
    EXPECT_EQ(run(input_mode()), InputMode::XInput);
    EXPECT_EQ(run(virtual_gamepad_state()), VirtualGamepadState::NotConnected);
}

TEST_F(InputModes, TwoQuickChangesEndInTheModeAskedLast) {
    // Each plug-in is held for 300 ms, so the first change is still running when the second one is
    // asked for.
    port->delay_requests(bus::kPlugIn, 300ms);
    auto to_xinput = std::async(std::launch::async, [] { run(set_input_mode(InputMode::XInput)); });
    // Waiting for the plug-in request to be made ensures that the second change overlaps the first
    // rather than running before it.
    ASSERT_TRUE(port->wait_for(bus::kPlugIn, 1));  // the first change is under way
    auto back = std::async(std::launch::async, [] { run(set_input_mode(InputMode::VRChatOSC)); });
    to_xinput.get();
    back.get();
    // The mode asked for last wins. The pad plugged in by the first change is unplugged once, and
    // the bus stays connected.
    EXPECT_EQ(run(input_mode()), InputMode::VRChatOSC);
    EXPECT_EQ(run(virtual_gamepad_state()), VirtualGamepadState::BusConnected);
    EXPECT_EQ(port->count(bus::kUnplug), 1u);
}

}  // namespace
}  // namespace quelmo::game_input
