// The FTMS driver through quelmo-console against the fake BlueZ treadmill.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <functional>
#include <thread>

#include "support/console.hpp"
#include "support/fake_bluez.hpp"

namespace {

using namespace std::chrono_literals;
using quelmo::core::Json;
using quelmo::test::Console;
using quelmo::test::FakeBluez;
using Bytes = std::vector<std::uint8_t>;

const std::string kConnection = "ftms-device-connection-status-updated-event";
const std::string kState = "ftms-device-state-updated-event";
const std::string kMachineFeatures = "ftms-device-machine-features-updated-event";
const std::string kTargetFeatures = "ftms-device-target-setting-features-updated-event";
const std::string kSpeedRange = "ftms-device-supported-speed-range-updated-event";

const Json kNull = {{"result", nullptr}};
Json rejected(const std::string& code) { return {{"error", code}}; }

std::vector<Bytes> written_bytes(FakeBluez& fake) {
    std::vector<Bytes> out;
    for (const auto& write : fake.writes("ftms", "2ad9")) {
        EXPECT_EQ(write.type, "request");
        out.push_back(write.bytes);
    }
    return out;
}

class FtmsConsole : public ::testing::Test {
protected:
    void SetUp() override { fake.configure("ftms", {{"data_interval_ms", std::int64_t{100}}}); }

    // Waits for a state event whose speed is `kmh` (and, when given, whose status is `status`);
    // null when none came in time. Speed and status arrive on two characteristics, so a state with
    // the new speed may come a notification before the one with the new status.
    Json state_with_speed(double kmh, const std::string& status = {}) {
        const auto deadline = std::chrono::steady_clock::now() + 15s;
        while (std::chrono::steady_clock::now() < deadline) {
            Json event = console.next_event(kState, 5s);
            if (event.is_null()) break;
            if (event["payload"]["speed"] != kmh) continue;
            if (status.empty() || event["payload"]["status"]["type"] == status) return event;
        }
        return nullptr;
    }

    std::vector<std::string> event_names() const {
        std::vector<std::string> names;
        // The treadmill's own events; other modules report too (headset tracking at start).
        for (const Json& line : console.pending_events())
            if (line.value("event", "").starts_with("ftms-")) names.push_back(line.value("event", ""));
        return names;
    }

    FakeBluez fake;  // first: the console inherits its bus address
    Console console{{}, {"--debug"}};
};

TEST_F(FtmsConsole, ConnectReportsTheTreadmillThenFollowsAndDrivesTheBelt) {
    ASSERT_EQ(console.call("ftms_connect"), kNull);
    console.drain(500ms);
    // The connect's four events in this order, with state events among or after them: the
    // treadmill answers the connect's Reset a connection interval late, so its status and the
    // first data may both come before the connect ends, and a standing belt's data repeated
    // later is not sent again.
    std::vector<std::string> connect_events;
    for (const std::string& name : event_names())
        if (name != kState) connect_events.push_back(name);
    EXPECT_EQ(connect_events, (std::vector<std::string>{kConnection, kMachineFeatures, kTargetFeatures, kSpeedRange}));
    EXPECT_EQ(console.next_event(kConnection)["payload"], true);
    EXPECT_EQ(quelmo::core::json_text(console.next_event(kMachineFeatures)["payload"]),
              R"(["TotalDistanceSupported","StepCountSupported","ElapsedTimeSupported"])");
    EXPECT_EQ(quelmo::core::json_text(console.next_event(kTargetFeatures)["payload"]),
              R"(["SpeedTargetSettingSupported"])");
    EXPECT_EQ(quelmo::core::json_text(console.next_event(kSpeedRange)["payload"]),
              R"({"min_speed":0.5,"max_speed":6.0,"min_step":0.1})");
    EXPECT_FALSE(console.next_event(kState).is_null());

    EXPECT_EQ(console.call("ftms_is_connected"), (Json{{"result", true}}));
    EXPECT_EQ(quelmo::core::json_text(console.call("ftms_get_supported_speed_range")),
              R"({"result":{"min_speed":0.5,"max_speed":6.0,"min_step":0.1}})");
    // A second connect while connected changes nothing.
    ASSERT_EQ(console.call("ftms_connect"), kNull);

    fake.clear_writes();
    ASSERT_EQ(console.call("ftms_send_start"), kNull);
    ASSERT_EQ(console.call("ftms_send_set_target_speed", {{"speed", 3.5}}), kNull);
    EXPECT_FALSE(state_with_speed(3.5, "TargetSpeedChanged").is_null());
    EXPECT_EQ(std::get<double>(fake.belt("ftms")["speed"]), 3.5);

    // Rounded, not truncated: 2.3 km/h is 230; above the range the speed is held at its top. Request
    // Control goes once: the connect's Reset took control away, and it is held from then on.
    ASSERT_EQ(console.call("ftms_send_set_target_speed", {{"speed", 2.3}}), kNull);
    ASSERT_EQ(console.call("ftms_send_set_target_speed", {{"speed", 9}}), kNull);
    EXPECT_EQ(written_bytes(fake),
              (std::vector<Bytes>{{0x00}, {0x07}, {0x02, 0x5E, 0x01}, {0x02, 0xE6, 0x00}, {0x02, 0x58, 0x02}}));
    EXPECT_FALSE(state_with_speed(6.0).is_null());

    ASSERT_EQ(console.call("ftms_send_pause"), kNull);
    ASSERT_EQ(console.call("ftms_send_stop"), kNull);
    EXPECT_FALSE(state_with_speed(0.0).is_null());
    EXPECT_EQ(std::get<bool>(fake.belt("ftms")["running"]), false);
}

// A standing belt sends the same data every second: the UI hears of the state once, not again
// with each repetition; a machine status, a repeated one too, always goes out (a stop pressed
// twice on the treadmill is two stops).
TEST_F(FtmsConsole, RepeatedDataIsReportedOnceAndEveryMachineStatusAlways) {
    fake.configure("ftms", {{"data_interval_ms", std::int64_t{3'600'000}}});
    ASSERT_EQ(console.call("ftms_connect"), kNull);
    console.drain(300ms);
    const Bytes data = {0x04, 0x24, 0x00, 0x00, 0x07, 0x00,
                        0x00, 0x09, 0x00, 0x0B, 0x00, 0x00};  // 0 km/h, 7 m, 9 s, 11 steps
    const Bytes stopped = {0x02, 0x01};
    const auto states = [this] {
        console.drain(300ms);
        return std::count_if(console.pending_events().begin(), console.pending_events().end(),
                             [](const Json& line) { return line.value("event", "") == kState; });
    };
    const auto before = states();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(fake.notify("ftms", "2acd", data));
    EXPECT_EQ(states() - before, 1);
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(fake.notify("ftms", "2ada", stopped));
    EXPECT_EQ(states() - before, 3);
}

// Two connects at once end with one connection: the later one finds it and starts nothing.
TEST_F(FtmsConsole, TwoConnectsAtOnceMakeOneConnection) {
    console.send_line(R"({"cmd": "ftms_connect"})");
    console.send_line(R"({"cmd": "ftms_connect"})");
    EXPECT_EQ(console.read_answer(), kNull);
    EXPECT_EQ(console.read_answer(), kNull);
    console.drain(500ms);
    int connected = 0;
    for (const Json& line : console.pending_events()) connected += line.value("event", "") == kConnection ? 1 : 0;
    EXPECT_EQ(connected, 1);
    // One Request Control and one Reset: the second connect did not reset the treadmill again.
    EXPECT_EQ(written_bytes(fake), (std::vector<Bytes>{{0x00}, {0x01}}));
}

TEST_F(FtmsConsole, ARefusedProcedureFailsTheCommand) {
    ASSERT_EQ(console.call("ftms_send_start"), rejected("DEVICE_NOT_CONNECTED"));
    // No treadmill ever held: a stop belongs to none.
    EXPECT_EQ(console.call("ftms_send_stop"), rejected("DEVICE_NOT_CONNECTED"));
    ASSERT_EQ(console.call("ftms_connect"), kNull);
    // Control refused: the op code never goes out.
    fake.set_control_point_result(0x05);
    EXPECT_EQ(console.call("ftms_send_start"), rejected("CONTROL_POINT_REJECTED"));
    EXPECT_EQ(console.call("ftms_send_set_target_speed", {{"speed", 3.0}}), rejected("CONTROL_POINT_REJECTED"));
    EXPECT_EQ(std::get<bool>(fake.belt("ftms")["running"]), false);
    EXPECT_NE(console.process().read_stderr().find("CONTROL_POINT_REJECTED: op code 0x00, result code 0x05"),
              std::string::npos);
    // A procedure refused once control is held.
    fake.set_control_point_result(0x01);
    ASSERT_EQ(console.call("ftms_send_pause"), kNull);
    fake.set_control_point_result(0x04);
    EXPECT_EQ(console.call("ftms_send_start"), rejected("CONTROL_POINT_REJECTED"));
    EXPECT_NE(console.process().read_stderr().find("CONTROL_POINT_REJECTED: op code 0x07, result code 0x04"),
              std::string::npos);

    // A treadmill that never answers keeps the acknowledged write as done, with one warning.
    fake.set_control_point_result(0x00);
    EXPECT_EQ(console.call("ftms_send_start"), kNull);
    EXPECT_EQ(console.call("ftms_send_stop"), kNull);
    const std::string log = console.process().read_stderr();
    const std::string warning = "does not answer on the control point";
    ASSERT_NE(log.find(warning), std::string::npos);
    EXPECT_EQ(log.find(warning, log.find(warning) + 1), std::string::npos);
}

// The speed range goes with the link, whether lost or taken down on request: the getter answers
// null, and the UI hears a null range before the end of the connection, as from the WalkingPad.
TEST_F(FtmsConsole, ALostLinkEmptiesTheStateAndTheRangeAndAConnectAfterItWorks) {
    const auto range_forgotten_before_the_end = [this] {
        const auto ended = [this] {
            const auto& events = console.pending_events();
            return std::find_if(events.begin(), events.end(), [](const Json& e) {
                       return e.value("event", "") == kConnection && e["payload"] == false;
                   }) != events.end();
        };
        for (int i = 0; i < 100 && !ended(); ++i) console.drain(100ms);
        std::vector<std::string> seen;  // the range and connection events, in order
        for (const Json& e : console.pending_events()) {
            const std::string name = e.value("event", "");
            if (name == kSpeedRange || name == kConnection) seen.push_back(name + " " + e["payload"].dump());
        }
        EXPECT_EQ(seen, (std::vector<std::string>{kSpeedRange + " null", kConnection + " false"}));
        console.next_event(kSpeedRange, 0ms);
        console.next_event(kConnection, 0ms);
        EXPECT_EQ(console.call("ftms_get_supported_speed_range"), kNull);
    };
    ASSERT_EQ(console.call("ftms_connect"), kNull);
    ASSERT_FALSE(console.next_event(kState).is_null());
    EXPECT_EQ(console.next_event(kConnection)["payload"], true);  // the connect's own
    EXPECT_EQ(console.next_event(kSpeedRange)["payload"]["max_speed"], 6.0);
    fake.drop_link("ftms");
    range_forgotten_before_the_end();
    EXPECT_EQ(console.call("ftms_get_state"), kNull);
    EXPECT_EQ(console.call("ftms_is_connected"), (Json{{"result", false}}));
    // What the treadmill can do is kept after the link is gone.
    EXPECT_EQ(quelmo::core::json_text(console.call("ftms_get_target_setting_features")),
              R"({"result":["SpeedTargetSettingSupported"]})");

    ASSERT_EQ(console.call("ftms_connect"), kNull);
    EXPECT_EQ(console.next_event(kConnection)["payload"], true);
    EXPECT_EQ(console.next_event(kSpeedRange)["payload"]["max_speed"], 6.0);
    EXPECT_EQ(console.call("ftms_get_supported_speed_range")["result"]["max_speed"], 6.0);
    EXPECT_FALSE(console.next_event(kState).is_null());
    ASSERT_EQ(console.call("ftms_send_start"), kNull);
    EXPECT_FALSE(state_with_speed(0.5).is_null());

    // A disconnect on request reports once; a second one has nothing to do.
    ASSERT_EQ(console.call("ftms_disconnect"), kNull);
    range_forgotten_before_the_end();
    ASSERT_EQ(console.call("ftms_disconnect"), kNull);
    console.drain(1500ms);
    EXPECT_TRUE(console.next_event(kConnection, 0ms).is_null());
    EXPECT_EQ(console.call("ftms_get_state"), kNull);
    EXPECT_EQ(std::get<bool>(fake.peripheral("ftms")["connected"]), false);
}

// A connect that fails after its tasks started leaves them running on a link it did not bring
// up; they must leave the next connection's state alone, and only one loss is reported.
TEST(FtmsConsoleConnections, TasksOfAFailedConnectLeaveTheNextConnectionAlone) {
    FakeBluez fake;
    fake.configure("ftms", {{"data_interval_ms", std::int64_t{600000}}});
    {
        Console first;  // brings the link up; the link outlives the process
        ASSERT_EQ(first.call("ftms_connect"), kNull);
    }
    ASSERT_EQ(std::get<bool>(fake.peripheral("ftms")["connected"]), true);

    Console console{{}, {"--debug"}};
    fake.set_write_refusal("ftms", "2ad9", true);
    ASSERT_EQ(console.call("ftms_connect"), rejected("WRITE_COMMAND_FAILED"));
    EXPECT_EQ(std::get<bool>(fake.peripheral("ftms")["connected"]), true);  // not ours to take down
    fake.set_write_refusal("ftms", "2ad9", false);
    ASSERT_EQ(console.call("ftms_connect"), kNull);

    // Flags 0, speed 7.77 km/h: one notification, one state change.
    ASSERT_TRUE(fake.notify("ftms", "2acd", {0x00, 0x00, 0x09, 0x03}));
    console.drain(1000ms);
    int at_new_speed = 0;
    for (const Json& line : console.pending_events())
        if (line.value("event", "") == kState && line["payload"]["speed"] == 7.77) ++at_new_speed;
    EXPECT_EQ(at_new_speed, 1);

    fake.drop_link("ftms");
    console.drain(1000ms);
    int lost = 0;
    for (const Json& line : console.pending_events())
        if (line.value("event", "") == kConnection && line["payload"] == false) ++lost;
    EXPECT_EQ(lost, 1) << console.process().read_stderr();
    EXPECT_EQ(console.call("ftms_is_connected"), (Json{{"result", false}}));
}

TEST_F(FtmsConsole, ConnectFailuresAnswerTheirCodeAndLeaveNoLinkUp) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        const char* code;
    };
    const Case cases[] = {
        {"missing service", [&] { fake.set_service_hidden("ftms", "1826", true); }, "SERVICE_NOT_FOUND"},
        {"unreadable features", [&] { fake.set_read_refusal("ftms", "2acc", true); }, "READ_FEATURES_FAILED"},
        {"short feature value",
         [&] {
             fake.set_value("ftms", "2acc", {0x44, 0x10, 0, 0, 1, 0, 0});
         },
         "INVALID_FEATURES_DATA"},
        {"no speed target",
         [&] {
             fake.set_value("ftms", "2acc", {0x44, 0x10, 0, 0, 0x02, 0, 0, 0});
         },
         "DEVICE_INCOMPATIBLE"},
        {"short speed range",
         [&] {
             fake.set_value("ftms", "2ad4", {0x32, 0, 0x58, 0x02, 0x0A});
         },
         "INVALID_SPEED_RANGE_DATA"},
        {"data refused", [&] { fake.set_notify_refusal("ftms", "2acd", true); }, "TREADMILL_DATA_SUBSCRIPTION_FAILED"},
        {"status refused", [&] { fake.set_notify_refusal("ftms", "2ada", true); },
         "MACHINE_STATUS_SUBSCRIPTION_FAILED"},
        {"reset refused", [&] { fake.set_write_refusal("ftms", "2ad9", true); }, "WRITE_COMMAND_FAILED"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake.reset();
        c.arrange();
        Console fresh;
        EXPECT_EQ(fresh.call("ftms_connect"), rejected(c.code));
        EXPECT_EQ(fresh.call("ftms_is_connected"), (Json{{"result", false}}));
        // The link this connect brought up is taken down again.
        EXPECT_EQ(std::get<bool>(fake.peripheral("ftms")["connected"]), false);
        fresh.drain(200ms);
        for (const Json& line : fresh.pending_events()) EXPECT_NE(line.value("event", ""), kConnection);
    }
}

TEST(FtmsConsoleWithoutTreadmill, NoAdapterAndNoAdvertisementAnswerTheirCodes) {
    FakeBluez fake;
    Console console;
    fake.remove_adapter();
    EXPECT_EQ(console.call("ftms_connect"), rejected("NO_ADAPTER_FOUND"));
    fake.add_adapter();
    fake.set_advertising("ftms", false);
    // The connect gives up after its scan time (5 s).
    EXPECT_EQ(console.call("ftms_connect", Json::object(), 20s), rejected("DEVICE_NOT_FOUND"));
    EXPECT_EQ(console.call("ftms_is_connected"), (Json{{"result", false}}));
}

}  // namespace

namespace {

// When each of these writes arrived at the treadmill (CLOCK_MONOTONIC seconds); 0 when it did not.
double written_at(FakeBluez& fake, const Bytes& bytes) {
    for (const auto& write : fake.writes("ftms", "2ad9"))
        if (write.bytes == bytes) return write.time;
    return 0.0;
}

}  // namespace

// An answer that comes after its procedure gave up never answers a later procedure with the
// same op code: a late success of a Pause would accept the next one, and a late Set Target Speed
// refusal would refuse the next change.
TEST_F(FtmsConsole, AnAnswerThatCameLateNeverAnswersALaterProcedure) {
    ASSERT_EQ(console.call("ftms_connect"), kNull);
    fake.set_control_point_result(0x00);  // silent
    ASSERT_EQ(console.call("ftms_send_pause"), kNull);
    ASSERT_TRUE(fake.notify("ftms", "2ad9", {0x80, 0x08, 0x01}));  // the Pause's success, late
    console.drain(300ms);
    fake.set_control_point_result(0x03);  // invalid parameter
    EXPECT_EQ(console.call("ftms_send_pause"), rejected("CONTROL_POINT_REJECTED"));

    fake.set_control_point_result(0x00);
    ASSERT_EQ(console.call("ftms_send_set_target_speed", {{"speed", 3.0}}), kNull);
    ASSERT_TRUE(fake.notify("ftms", "2ad9", {0x80, 0x02, 0x03}));  // its refusal, late
    console.drain(300ms);
    fake.set_control_point_result(0x01);
    EXPECT_EQ(console.call("ftms_send_set_target_speed", {{"speed", 4.0}}), kNull);
    EXPECT_EQ(std::get<double>(fake.belt("ftms")["target_speed"]), 4.0);
}

// A treadmill that never answers is waited for once; a Stop does not queue behind that wait.
TEST_F(FtmsConsole, AStopReachesASilentTreadmillRightAfterTheSpeedBeforeIt) {
    ASSERT_EQ(console.call("ftms_connect"), kNull);
    fake.set_control_point_result(0x00);
    fake.clear_writes();
    // The commands run as tasks of their own; the stop is sent once the speed is on its way, so
    // they reach the treadmill in this order.
    console.send_line(R"({"cmd": "ftms_send_set_target_speed", "args": {"speed": 3.0}})");
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (written_at(fake, {0x02, 0x2C, 0x01}) == 0.0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(2ms);
    console.send_line(R"({"cmd": "ftms_send_stop"})");
    EXPECT_EQ(console.read_answer(), kNull);
    EXPECT_EQ(console.read_answer(), kNull);
    const double speed_at = written_at(fake, {0x02, 0x2C, 0x01});
    const double stop_at = written_at(fake, {0x08, 0x01});
    ASSERT_GT(speed_at, 0.0);
    ASSERT_GT(stop_at, speed_at);
    EXPECT_LT(stop_at - speed_at, 0.1);
}

// Zero is not raised to the treadmill's minimum (0.5 km/h here): it is sent as 0, and the
// treadmill's answer decides.
TEST_F(FtmsConsole, ATargetSpeedOfZeroIsSentAsZero) {
    ASSERT_EQ(console.call("ftms_connect"), kNull);
    fake.clear_writes();
    EXPECT_EQ(console.call("ftms_send_set_target_speed", {{"speed", 0}}), rejected("CONTROL_POINT_REJECTED"));
    EXPECT_EQ(written_bytes(fake), (std::vector<Bytes>{{0x00}, {0x02, 0x00, 0x00}}));
}

// A name from the treadmill that holds a line feed stays on its log line.
TEST(FtmsConsoleLog, ADeviceNameWithALineFeedStaysOneLogLine) {
    FakeBluez fake;
    fake.set_device_name("ftms", "FTMS\nTreadmill");
    Console console;
    ASSERT_EQ(console.call("ftms_connect"), kNull);
    const std::string log = console.process().read_stderr();
    EXPECT_NE(log.find(R"([INFO] Scan found FTMS device: "FTMS\nTreadmill")"
                       "\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("\nTreadmill"), std::string::npos) << log;
}

// A slow start stands longer than the silence limit while the treadmill repeats its data: it is
// not lost. Once the running belt's data stops for 3 s (its interval learnt from its reports while
// the belt moved), it is: the belt gets its stop, then the link goes down as on request and the UI
// hears of it.
TEST_F(FtmsConsole, ATreadmillWhoseDataStopsWhileItsBeltRunsIsTakenDownAsLost) {
    fake.configure("ftms", {{"start_ramp_ms", std::int64_t{4000}}});
    ASSERT_EQ(console.call("ftms_connect"), kNull);
    ASSERT_EQ(console.call("ftms_send_start"), kNull);
    for (int report = 0; report < 3; ++report) ASSERT_FALSE(state_with_speed(0.5).is_null());
    for (const Json& line : console.pending_events())
        EXPECT_FALSE(line.value("event", "") == kConnection && line["payload"] == false) << "lost during the start";

    fake.clear_writes();
    fake.configure("ftms", {{"data_silent", true}});
    Json event;
    do event = console.next_event(kConnection, 10s);
    while (!event.is_null() && event["payload"] != false);
    ASSERT_FALSE(event.is_null()) << console.process().read_stderr();
    EXPECT_EQ(written_bytes(fake), (std::vector<Bytes>{{0x08, 0x01}}));
    EXPECT_FALSE(std::get<bool>(fake.belt("ftms")["running"]));
    EXPECT_FALSE(std::get<bool>(fake.peripheral("ftms")["connected"]));
    EXPECT_NE(console.process().read_stderr().find("The FTMS treadmill sent no data for 3 s while its belt may be "
                                                   "running; taking its link down as lost"),
              std::string::npos);
}

// SIGTERM comes while the UI sends a new speed 20 times a second to a treadmill that acknowledges
// each write one connection interval late: the way out's stop is not queued behind the speeds
// (each of which takes two writes and an answer), it reaches the treadmill within the FTMS
// module's stop limit of the signal.
TEST_F(FtmsConsole, TheWayOutStopsTheBeltAheadOfTheSpeedsStillWaiting) {
    ASSERT_EQ(console.call("ftms_connect"), kNull);
    fake.configure("ftms", {{"write_delay_ms", std::int64_t{50}}});
    ASSERT_EQ(console.call("ftms_send_start"), kNull);
    // Two seconds of speeds: run one by one in the order asked, they would fall seconds behind.
    for (int n = 0; n < 40; ++n) {
        console.send_line(R"({"cmd": "ftms_send_set_target_speed", "args": {"speed": )" +
                          std::to_string(1.0 + 0.1 * (n % 20)) + "}}");
        std::this_thread::sleep_for(50ms);
    }
    const double signalled = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    console.process().signal(SIGTERM);
    EXPECT_EQ(console.process().wait(10s), 0);
    double stop_at = 0.0;
    for (const auto& write : fake.writes("ftms", "2ad9"))
        if (write.bytes == Bytes{0x08, 0x01} && write.time >= signalled) {
            stop_at = write.time;
            break;
        }
    ASSERT_GT(stop_at, 0.0) << "no stop after the signal";
    EXPECT_LT(stop_at - signalled, 1.0);
    EXPECT_EQ(std::get<bool>(fake.belt("ftms")["running"]), false);
}
