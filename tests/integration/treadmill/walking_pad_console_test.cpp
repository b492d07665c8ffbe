// The WalkingPad driver as the UI sees it: quelmo-console as a child process, against the fake
// BlueZ WalkingPad on a private D-Bus daemon.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "support/console.hpp"
#include "support/fake_bluez.hpp"

using quelmo::core::Json;
using quelmo::test::Console;
using quelmo::test::FakeBluez;
using namespace std::chrono_literals;

namespace {

constexpr const char* kPad = "walkingpad";
constexpr const char* kStatusEvent = "walking-pad-status-updated-event";
constexpr const char* kRangeEvent = "walking-pad-device-supported-speed-range-updated-event";
constexpr const char* kConnectionEvent = "walking-pad-device-connection-status-updated-event";
const std::vector<std::uint8_t> kStatusRequest = {0xF7, 0xA2, 0x00, 0x00, 0xA2, 0xFD};

const Json kNull = Json{{"result", nullptr}};

class WalkingPadConsole : public ::testing::Test {
protected:
    FakeBluez fake;
    Console console;

    void connect() {
        ASSERT_EQ(console.call("walking_pad_connect", Json::object(), 30s), kNull);
        // Skips connection events of an earlier connection.
        Json event;
        do event = console.next_event(kConnectionEvent);
        while (!event.is_null() && event["payload"] != true);
        ASSERT_FALSE(event.is_null());
    }

    // Frames other than the status requests, in the order the pad received them.
    std::vector<FakeBluez::Write> command_frames() {
        std::vector<FakeBluez::Write> out;
        for (auto& write : fake.writes(kPad, "fe02"))
            if (write.bytes != kStatusRequest) out.push_back(write);
        return out;
    }

    std::vector<FakeBluez::Write> wait_for_command_frames(std::size_t count, std::chrono::seconds limit = 15s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        auto frames = command_frames();
        while (frames.size() < count && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(50ms);
            frames = command_frames();
        }
        return frames;
    }

    double belt_speed() { return std::get<double>(fake.belt(kPad).at("speed")); }

    bool wait_for_belt_speed(double speed, std::chrono::seconds limit = 15s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (std::abs(belt_speed() - speed) < 1e-6) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    // The walking-pad events received so far, in order.
    std::vector<Json> pad_events() {
        std::vector<Json> out;
        for (const auto& event : console.pending_events()) {
            const std::string name = event.value("event", "");
            if (name == kStatusEvent || name == kRangeEvent || name == kConnectionEvent) out.push_back(event);
        }
        return out;
    }
};

}  // namespace

TEST_F(WalkingPadConsole, ConnectSendsRangeThenConnectedThenAStatusAboutEvery750ms) {
    ASSERT_EQ(console.call("walking_pad_connect", Json::object(), 30s), kNull);
    console.drain(3s);

    const auto events = pad_events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front()["event"], kRangeEvent);
    EXPECT_EQ(quelmo::core::json_text(events.front()["payload"]),
              R"({"min_speed":0.5,"max_speed":10.0,"min_step":0.1})");
    int connected = 0, statuses = 0;
    for (const auto& event : events) {
        if (event["event"] == kConnectionEvent) {
            EXPECT_EQ(event["payload"], true);
            ++connected;
        }
        if (event["event"] == kStatusEvent) {
            ++statuses;
            // The pad starts in Standby, as a real one does.
            EXPECT_EQ(event["payload"]["mode"], "Standby");
            EXPECT_EQ(event["payload"]["belt_state"], "Standby");
        }
    }
    EXPECT_EQ(connected, 1);
    EXPECT_GE(statuses, 3);
    EXPECT_LE(statuses, 6);

    const auto writes = fake.writes(kPad, "fe02");
    std::vector<double> requests;
    for (const auto& write : writes) {
        EXPECT_EQ(write.type, "command");
        if (write.bytes == kStatusRequest) requests.push_back(write.time);
    }
    ASSERT_GE(requests.size(), 3u);
    for (std::size_t i = 1; i < requests.size(); ++i) {
        EXPECT_GE(requests[i] - requests[i - 1], 0.5) << i;
        EXPECT_LE(requests[i] - requests[i - 1], 2.0) << i;
    }
    EXPECT_EQ(console.call("walking_pad_is_connected"), (Json{{"result", true}}));
    EXPECT_EQ(console.call("walking_pad_get_supported_speed_range")["result"]["max_speed"], 10.0);
    EXPECT_EQ(console.call("walking_pad_get_status")["result"]["mode"], "Standby");
}

// Mode, speed and start, as the app starts a pad that does not remember the speed.
TEST_F(WalkingPadConsole, ModeSpeedAndStartReachTheBeltInOrderAtLeast690msApart) {
    connect();
    EXPECT_EQ(console.call("walking_pad_set_mode", {{"mode", "Manual"}}), kNull);
    EXPECT_EQ(console.call("walking_pad_set_speed", {{"speed", 3.0}}), kNull);
    EXPECT_EQ(console.call("walking_pad_start_belt"), kNull);

    const auto frames = wait_for_command_frames(3);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].bytes, (std::vector<std::uint8_t>{0xF7, 0xA2, 0x02, 0x01, 0xA5, 0xFD}));
    EXPECT_EQ(frames[1].bytes, (std::vector<std::uint8_t>{0xF7, 0xA2, 0x01, 0x1E, 0xC1, 0xFD}));
    EXPECT_EQ(frames[2].bytes, (std::vector<std::uint8_t>{0xF7, 0xA2, 0x04, 0x01, 0xA7, 0xFD}));
    for (std::size_t i = 1; i < frames.size(); ++i) {
        EXPECT_GE(frames[i].time - frames[i - 1].time, 0.690) << i;
        EXPECT_LE(frames[i].time - frames[i - 1].time, 3.0) << i;
    }

    // Later status events show the belt at 3.0 km/h.
    bool seen = false;
    for (int i = 0; i < 20 && !seen; ++i) {
        const Json event = console.next_event(kStatusEvent, 5s);
        ASSERT_FALSE(event.is_null());
        seen = event["payload"]["speed"] == 3.0 && event["payload"]["belt_state"] == "Running" &&
               event["payload"]["mode"] == "Manual";
    }
    EXPECT_TRUE(seen);
    EXPECT_EQ(std::get<std::int64_t>(fake.belt(kPad).at("invalid_frames")), 0);
}

// A stop queued behind a waiting mode and start goes first, and the mode and start it overtook
// are never written.
TEST_F(WalkingPadConsole, AStopOvertakesTheWaitingModeAndStartAndDropsThem) {
    connect();
    const std::vector<std::uint8_t> speed = {0xF7, 0xA2, 0x01, 0x14, 0xB7, 0xFD};  // 2.0 km/h
    const std::vector<std::uint8_t> stop = {0xF7, 0xA2, 0x01, 0x01, 0xA4, 0xFD};
    // Once the speed has gone out, mode and start wait out the writer's pause; each answers
    // once its frame is queued, and the stop comes well within the pause.
    EXPECT_EQ(console.call("walking_pad_set_speed", {{"speed", 2.0}}), kNull);
    ASSERT_EQ(wait_for_command_frames(1).size(), 1u);
    EXPECT_EQ(console.call("walking_pad_set_mode", {{"mode", "Manual"}}), kNull);
    EXPECT_EQ(console.call("walking_pad_start_belt"), kNull);
    EXPECT_EQ(console.call("walking_pad_stop_belt"), kNull);

    ASSERT_GE(wait_for_command_frames(2).size(), 2u);
    console.drain(2000ms);  // a mode and a start would come a pace apart after the stop
    std::vector<std::vector<std::uint8_t>> written;
    for (const auto& frame : command_frames()) written.push_back(frame.bytes);
    EXPECT_EQ(written, (std::vector<std::vector<std::uint8_t>>{speed, stop}));
}

TEST_F(WalkingPadConsole, ABurstOfSpeedChangesEndsWithTheBeltAtTheLastOne) {
    connect();
    console.call("walking_pad_set_mode", {{"mode", "Manual"}});
    console.call("walking_pad_start_belt");
    ASSERT_EQ(wait_for_command_frames(2).size(), 2u);
    ASSERT_TRUE(wait_for_belt_speed(2.0));  // the pad's last set speed

    for (double speed : {2.5, 3.5, 4.0, 5.5, 4.5})
        EXPECT_EQ(console.call("walking_pad_set_speed", {{"speed", speed}}), kNull);
    ASSERT_TRUE(wait_for_belt_speed(4.5));
    // Nothing stale follows: the last frame the pad received is the last speed.
    std::this_thread::sleep_for(2s);
    EXPECT_DOUBLE_EQ(belt_speed(), 4.5);
    const auto frames = command_frames();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back().bytes, (std::vector<std::uint8_t>{0xF7, 0xA2, 0x01, 0x2D, 0xD0, 0xFD}));
    EXPECT_LE(frames.size(), 4u);  // mode, start, at most one speed already under way, the last
}

TEST_F(WalkingPadConsole, ADroppedLinkSendsRangeNullStatusNullAndFalseInThatOrder) {
    connect();
    ASSERT_FALSE(console.next_event(kStatusEvent).is_null());
    // Frames still waiting when the link drops are dropped with it.
    console.call("walking_pad_set_mode", {{"mode", "Manual"}});
    console.call("walking_pad_start_belt");
    console.call("walking_pad_set_speed", {{"speed", 3.0}});

    fake.drop_link(kPad);
    auto is_false = [](const Json& event) { return event["event"] == kConnectionEvent && event["payload"] == false; };
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    auto seen_false = [&] {
        const auto events = pad_events();
        return std::any_of(events.begin(), events.end(), is_false);
    };
    while (std::chrono::steady_clock::now() < deadline && !seen_false()) console.drain(100ms);

    // Status frames may still have been on their way; apart from them the reset is the last
    // three events.
    std::vector<Json> rest;
    for (const auto& event : pad_events())
        if (!(event["event"] == kStatusEvent && !event["payload"].is_null())) rest.push_back(event);
    ASSERT_GE(rest.size(), 3u);
    const auto n = rest.size();
    EXPECT_EQ(quelmo::core::json_text(rest[n - 3]),
              R"({"event":")" + std::string(kRangeEvent) + R"(","payload":null})");
    EXPECT_EQ(quelmo::core::json_text(rest[n - 2]),
              R"({"event":")" + std::string(kStatusEvent) + R"(","payload":null})");
    EXPECT_EQ(quelmo::core::json_text(rest[n - 1]),
              R"({"event":")" + std::string(kConnectionEvent) + R"(","payload":false})");

    EXPECT_EQ(console.call("walking_pad_is_connected"), (Json{{"result", false}}));
    EXPECT_EQ(console.call("walking_pad_get_status"), kNull);
    EXPECT_EQ(console.call("walking_pad_get_supported_speed_range"), kNull);
    EXPECT_EQ(console.call("walking_pad_start_belt"), (Json{{"error", "DEVICE_NOT_CONNECTED"}}));

    // A new connection starts with an empty queue: none of the frames queued before the drop
    // reaches the pad afterwards.
    const auto before = command_frames().size();
    connect();
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(command_frames().size(), before);
}

TEST_F(WalkingPadConsole, CommandsRejectAsTheUiExpects) {
    // No treadmill, none ever held: frame commands refuse, a stop too (it belongs to no pad),
    // disconnect and the getters answer plainly.
    EXPECT_EQ(console.call("walking_pad_set_speed", {{"speed", 3.0}}), (Json{{"error", "DEVICE_NOT_CONNECTED"}}));
    EXPECT_EQ(console.call("walking_pad_stop_belt"), (Json{{"error", "DEVICE_NOT_CONNECTED"}}));
    EXPECT_EQ(console.call("walking_pad_set_mode", {{"mode", "Standby"}}), (Json{{"error", "DEVICE_NOT_CONNECTED"}}));
    EXPECT_EQ(console.call("walking_pad_disconnect"), kNull);
    EXPECT_EQ(console.call("walking_pad_is_connected"), (Json{{"result", false}}));
    EXPECT_EQ(console.call("walking_pad_get_status"), kNull);
    // Bad arguments are the transport's rejection, whether or not a treadmill is there.
    EXPECT_TRUE(console.call("walking_pad_set_speed", {{"speed", "fast"}})["error"].get<std::string>().starts_with(
        "invalid args `speed` for command `walking_pad_set_speed`"));
    EXPECT_TRUE(console.call("walking_pad_set_mode", {{"mode", "manual"}})["error"].get<std::string>().starts_with(
        "invalid args `mode` for command `walking_pad_set_mode`"));
    EXPECT_TRUE(pad_events().empty());
}

TEST_F(WalkingPadConsole, DisconnectSendsStatusNullThenFalseAndStopsWritingFrames) {
    connect();
    console.drain(200ms);
    const std::size_t before = pad_events().size();
    EXPECT_EQ(console.call("walking_pad_disconnect"), kNull);
    EXPECT_EQ(console.call("walking_pad_is_connected"), (Json{{"result", false}}));
    EXPECT_EQ(console.call("walking_pad_get_status"), kNull);
    console.drain(1500ms);
    // The command's own events come first; the range is forgotten only by the disconnect
    // watch once the link is down.
    std::vector<std::string> after;
    const auto events = pad_events();
    for (std::size_t i = before; i < events.size(); ++i)
        if (!(events[i]["event"] == kStatusEvent && !events[i]["payload"].is_null()))
            after.push_back(quelmo::core::json_text(events[i]));
    ASSERT_GE(after.size(), 2u);
    EXPECT_EQ(after[0], R"({"event":")" + std::string(kStatusEvent) + R"(","payload":null})");
    EXPECT_EQ(after[1], R"({"event":")" + std::string(kConnectionEvent) + R"(","payload":false})");
    // The link is down and no more status requests reach the pad.
    const auto count = fake.writes(kPad, "fe02").size();
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(fake.writes(kPad, "fe02").size(), count);
    EXPECT_FALSE(std::get<bool>(fake.peripheral(kPad).at("connected")));
}

TEST_F(WalkingPadConsole, SpeedsAreHeldInsideTheModelRange) {
    fake.set_device_name(kPad, "KS-ST-A1P");  // 0.5 to 5.0 km/h
    connect();
    console.call("walking_pad_set_mode", {{"mode", "Manual"}});
    console.call("walking_pad_set_speed", {{"speed", 8.0}});
    console.call("walking_pad_start_belt");
    const auto frames = wait_for_command_frames(3);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[1].bytes, (std::vector<std::uint8_t>{0xF7, 0xA2, 0x01, 0x32, 0xD5, 0xFD}));  // 5.0 km/h
    console.call("walking_pad_stop_belt");
    const auto stopped = wait_for_command_frames(4);
    ASSERT_EQ(stopped.size(), 4u);
    EXPECT_EQ(stopped[3].bytes, (std::vector<std::uint8_t>{0xF7, 0xA2, 0x01, 0x01, 0xA4, 0xFD}));
}

TEST_F(WalkingPadConsole, OnlyWholeStatusFramesBecomeStatusEventsEachTimeTheyArrive) {
    connect();
    ASSERT_FALSE(console.next_event(kStatusEvent).is_null());
    const std::vector<std::uint8_t> status = {0xF8, 0xA2, 0x01, 0x19, 0x01, 0x00, 0x00, 0x3C, 0x00, 0x00,
                                              0x0C, 0x00, 0x00, 0xC8, 0x19, 0x00, 0x00, 0x00, 0x00};
    auto other_prefix = status;
    other_prefix[1] = 0xA3;
    auto command_prefix = status;
    command_prefix[0] = 0xF7;
    const std::vector<std::vector<std::uint8_t>> skipped = {
        other_prefix,
        command_prefix,
        {0xF8},
        {},
        {0xF8, 0xA2, 1, 2, 3, 4, 5, 6, 7, 8},
        std::vector<std::uint8_t>(status.begin(), status.end() - 1)};
    for (const auto& value : skipped) ASSERT_TRUE(fake.notify(kPad, "fe01", value));
    ASSERT_TRUE(fake.notify(kPad, "fe01", status));
    ASSERT_TRUE(fake.notify(kPad, "fe01", status));
    console.drain(2s);

    const std::string expected =
        R"({"speed":2.5,"distance":120,"steps":200,"running_time":60,"last_set_speed":2.5,"belt_state":"Running","mode":"Manual","asked_after_start":false})";
    int same = 0, pad = 0;
    for (const auto& event : pad_events()) {
        if (event["event"] != kStatusEvent) continue;
        const std::string payload = quelmo::core::json_text(event["payload"]);
        if (payload == expected)
            ++same;
        else if (event["payload"]["mode"] == "Standby")
            ++pad;  // the pad's own answers to the status requests
        else
            ADD_FAILURE() << payload;
    }
    EXPECT_EQ(same, 2);
    EXPECT_GE(pad, 1);  // the notification task kept running after the skipped values
}

// A pad that answers no status request for 3 s is lost: it gets the stop frame, then the link
// goes down as on request and the UI hears of it.
TEST_F(WalkingPadConsole, APadThatAnswersNoStatusRequestFor3sIsTakenDownAsLost) {
    connect();
    ASSERT_FALSE(console.next_event(kStatusEvent).is_null());
    fake.clear_writes();
    fake.configure(kPad, {{"status_silent", true}});

    Json event;
    do event = console.next_event(kConnectionEvent, 10s);
    while (!event.is_null() && event["payload"] != false);
    ASSERT_FALSE(event.is_null()) << console.process().read_stderr();
    const auto frames = command_frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].bytes, (std::vector<std::uint8_t>{0xF7, 0xA2, 0x01, 0x01, 0xA4, 0xFD}));
    EXPECT_FALSE(std::get<bool>(fake.peripheral(kPad).at("connected")));
    EXPECT_NE(console.process().read_stderr().find(
                  "The WalkingPad answered no status request for 3 s; taking its link down as lost"),
              std::string::npos);
}
