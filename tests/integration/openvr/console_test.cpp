// Headset tracking through quelmo-console at its real intervals, against the fake runtime and
// a real `vrmonitor` process.
#include "support/console.hpp"

#include <gtest/gtest.h>

#include <bit>

#include "support/fake_openvr.hpp"
#include "support/named_program.hpp"
#include "support/udp_peer.hpp"

using namespace std::chrono_literals;
using quelmo::core::Json;
using quelmo::test::Console;
using quelmo::test::FakeOpenVR;
using quelmo::test::FakeOpenVRControl;
using quelmo::test::NamedProgram;
using quelmo::test::UdpPeer;
using Clock = std::chrono::steady_clock;

namespace {

// The event each status change is emitted under.
const std::string kEvent = "open-vr-status-updated-event";

// Overlapping matches count, as each search restarts one byte past the last hit.
int count(const std::string& text, const std::string& wanted) {
    int n = 0;
    for (auto at = text.find(wanted); at != std::string::npos; at = text.find(wanted, at + 1)) ++n;
    return n;
}

// The next status event and how long it took to come.
std::pair<std::string, Clock::duration> next_status(Console& console, std::chrono::milliseconds limit) {
    const auto start = Clock::now();
    const Json event = console.next_event(kEvent, limit);
    // "none" when no event comes within limit; the elapsed time is returned either way, so a
    // timed-out wait reports about limit.
    if (event.is_null()) return {"none", Clock::now() - start};
    return {event["payload"].get<std::string>(), Clock::now() - start};
}

// Points the console at the fake runtime library and at the control file the fake reads.
std::map<std::string, std::string> runtime_env(const FakeOpenVRControl& control) {
    return {{"QUELMO_OPENVR_LIBRARY", FakeOpenVR::library_path()},
            {"QUELMO_FAKE_OPENVR_CONTROL", control.path().string()}};
}

}  // namespace

TEST(OpenVRConsole, FollowsTheRuntimeThroughStartQuitCrashAndReturn) {
    FakeOpenVRControl control;
    control.write({{"headset_yaw", "90"}});
    // No vrmonitor process runs yet, so the runtime is not seen.
    Console console(runtime_env(control));
    EXPECT_EQ(console.call("openvr_status"), (Json{{"result", "Inactive"}}));

    // No runtime: Inactive at the first check, then every 3 s.
    EXPECT_EQ(next_status(console, 2s).first, "Inactive");
    auto [again, gap] = next_status(console, 5s);
    EXPECT_EQ(again, "Inactive");
    // More than 2 s between two Inactive events fits the 3 s check interval.
    EXPECT_GT(gap, 2s);

    // A process named vrmonitor is what the next check looks for before starting OpenVR.
    NamedProgram monitor("vrmonitor");
    auto [initializing, seen_after] = next_status(console, 6s);
    EXPECT_EQ(initializing, "Initializing");
    EXPECT_LT(seen_after, 5s);  // the next check, with the process list up to a second old
    auto [initialized, start_took] = next_status(console, 4s);
    EXPECT_EQ(initialized, "Initialized");
    // The start comes more than 800 ms after the Initializing event.
    EXPECT_GT(start_took, 800ms);
    EXPECT_EQ(console.call("openvr_status"), (Json{{"result", "Initialized"}}));
    EXPECT_EQ(count(console.process().read_stderr(), "[quelmo_lib::openvr][INFO] OpenVR Initialized"), 1);

    // The runtime quits: Inactive, and no check for 5 s.
    control.write({{"headset_yaw", "90"}, {"events", "700"}});
    EXPECT_EQ(next_status(console, 2s).first, "Inactive");
    EXPECT_EQ(count(console.process().read_stderr(), "[INFO] OpenVR is Quitting. Shutting down OpenVR module"), 1);
    auto [after_quit, paused] = next_status(console, 8s);
    EXPECT_EQ(after_quit, "Initializing");
    // More than 4.5 s without an event matches the 5 s without checks.
    EXPECT_GT(paused, 4500ms);
    EXPECT_EQ(next_status(console, 4s).first, "Initialized");

    // It crashes: the monitor ends and the interface is gone.
    monitor.stop();
    control.write({{"crashed", "1"}});
    auto [crashed, noticed] = next_status(console, 5s);
    EXPECT_EQ(crashed, "Inactive");
    // Noticed within 3.5 s, at the next regular check.
    EXPECT_LT(noticed, 3500ms);
    EXPECT_EQ(count(console.process().read_stderr(), "[INFO] OpenVR runtime is gone. Shutting down OpenVR module"), 1);

    // And comes back.
    control.write({});
    monitor.start();
    bool back = false;
    // Up to four waits, since Inactive and Initializing events may come before Initialized.
    for (int i = 0; i < 4 && !back; ++i) back = next_status(console, 8s).first == "Initialized";
    EXPECT_TRUE(back);
}

TEST(OpenVRConsole, AStartThatKeepsFailingIsWarnedOncePerReason) {
    FakeOpenVRControl refusing;
    refusing.write({{"init_error", "108"}});
    NamedProgram monitor("vrmonitor");
    // A library path that does not exist makes every start fail.
    Console missing(
        std::map<std::string, std::string>{{"QUELMO_OPENVR_LIBRARY", "/nonexistent/quelmo/libopenvr_api.so"}});
    Console refused(runtime_env(refusing));

    // Three checks, 3 s apart, each followed by a failed start 1 s later.
    std::this_thread::sleep_for(7500ms);
    struct Case {
        Console& console;
        std::string warning;
    } cases[] = {
        {missing, "[quelmo_lib::openvr][WARN] OpenVR could not be started: Runtime(100): \""},
        {refused, "[quelmo_lib::openvr][WARN] OpenVR could not be started: Runtime(108)\n"},
    };
    for (Case& c : cases) {
        // Collects the events that came in, with a short drain.
        c.console.drain(100ms);
        int initializing = 0;
        for (const Json& event : c.console.pending_events()) {
            EXPECT_NE(event["payload"], "Initialized");
            if (event["payload"] == "Initializing") ++initializing;
        }
        EXPECT_GE(initializing, 2);
        const std::string log = c.console.process().read_stderr();
        // Repeated failures give one warning line per console, with the reason each one expects.
        EXPECT_EQ(count(log, "[quelmo_lib::openvr][WARN]"), 1) << log;
        EXPECT_EQ(count(log, c.warning), 1) << log;
        // Between failed starts the status stays Initializing.
        EXPECT_EQ(c.console.call("openvr_status"), (Json{{"result", "Initializing"}}));
    }
    EXPECT_NE(missing.process().read_stderr().find("/nonexistent/quelmo/libopenvr_api.so"), std::string::npos);
}

TEST(OpenVRConsole, TheHeadsetsYawTurnsTheWalkingDirection) {
    UdpPeer game;
    FakeOpenVRControl control;
    control.write({});  // looking straight ahead: yaw 180
    std::map<std::string, std::string> env = runtime_env(control);
    // The fake helper reports the game peer as VRChat's OSC endpoint, so inputs are sent there.
    env["QUELMO_MDNS_HELPER"] = QUELMO_SOURCE_DIR "/tests/fixtures/fake_mdns_helper/fake_mdns_helper";
    env["FAKE_MDNS_OUTPUT"] = "VRC_OSC_ADDR_DISCOVERY 127.0.0.1:" + std::to_string(game.port()) + "\\n";
    NamedProgram monitor("vrmonitor");
    Console console(env, {"--debug"});
    bool initialized = false;
    // Up to four waits, since earlier status events may come first.
    for (int i = 0; i < 4 && !initialized; ++i) initialized = next_status(console, 6s).first == "Initialized";
    ASSERT_TRUE(initialized);

    // Centres the yaw at 180, turns on yaw compensation, sets the speed to 3 of a maximum 6 and
    // turns on autowalk; each returns a null result.
    const std::pair<const char*, Json> commands[] = {
        {"game_input_center_hmd_yaw", Json::object()},          {"game_input_compensate_hmd_yaw", {{"enabled", true}}},
        {"game_input_set_treadmill_max_speed", {{"speed", 6}}}, {"game_input_set_treadmill_speed", {{"speed", 3}}},
        {"game_input_set_autowalk", {{"enabled", true}}},
    };
    for (const auto& [name, args] : commands) EXPECT_EQ(console.call(name, args), (Json{{"result", nullptr}})) << name;
    // After the centring at 180 the headset turns to 90.
    control.write({{"headset_yaw", "90"}});

    // Turned a quarter to the right of the centre: the walk goes sideways.
    const std::string turned = "Sending VRC input: vertical=0.00000000000000003061616997868383, horizontal=0.5";
    const auto until = Clock::now() + 10s;
    bool sent = false;
    // Reads datagrams while waiting for the line in stderr, for up to 10 s.
    while (!sent && Clock::now() < until) {
        (void)game.next();
        sent = console.process().read_stderr().find(turned) != std::string::npos;
    }
    EXPECT_TRUE(sent) << console.process().read_stderr();
    // And the game receives that pair.
    const auto bits = std::bit_cast<std::uint32_t>(static_cast<float>(3.061616997868383e-17));
    std::string vertical_bits;
    for (int shift = 24; shift >= 0; shift -= 8) vertical_bits += static_cast<char>((bits >> shift) & 0xff);
    bool received = false;
    // Up to 20 datagrams, since others may arrive before the vertical input.
    for (int i = 0; i < 20 && !received; ++i) {
        auto datagram = game.next();
        if (!datagram) continue;
        // The address "/input/Vertical" is 15 characters, padded with a NUL to 16, and ",f" with
        // two NULs to 4: 20 bytes, given as a length since the literal holds NULs.
        received = *datagram == std::string("/input/Vertical\0,f\0\0", 20) + vertical_bits;
    }
    EXPECT_TRUE(received);
}
