// The driver's connection life against the in-memory BLE client, for what the fake BlueZ
// service cannot show directly: the queue after a lost link, concurrent connects, and a failed
// subscription taking down the link the connect brought up.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "support/ble_memory_fake.hpp"
#include "support/recording_app.hpp"
#include "treadmill/adapter.hpp"
#include "treadmill/link.hpp"
#include "treadmill/walking_pad/connection.hpp"
#include "treadmill/walking_pad/events.hpp"
#include "treadmill/walking_pad/protocol.hpp"
#include "treadmill/walking_pad/state.hpp"
#include "treadmill/walking_pad/tasks.hpp"

using namespace quelmo;
using namespace quelmo::walking_pad;
using namespace std::chrono_literals;

namespace {

const std::string kConnected = "walking-pad-device-connection-status-updated-event true";
const std::string kDisconnected = "walking-pad-device-connection-status-updated-event false";
const std::string kRangeNull = "walking-pad-device-supported-speed-range-updated-event null";
const std::string kStatusNull = "walking-pad-status-updated-event null";
const std::string kRangeR1Pro =
    R"(walking-pad-device-supported-speed-range-updated-event {"min_speed":0.5,"max_speed":10.0,"min_step":0.1})";

// One adapter and one application for the whole process, as in the application.
struct World {
    std::shared_ptr<test::MemoryAdapter> adapter = std::make_shared<test::MemoryAdapter>();
    test::RecordingApp* app = &test::RecordingApp::installed();
};

World& world() {
    static World instance;
    return instance;
}

class WalkingPadDriver : public ::testing::Test {
protected:
    void SetUp() override {
        treadmill::retry_pause.set(10ms);
        treadmill::scan_limit.set(500ms);
        test::install_adapter(world().adapter);
        test::run(treadmill::forget_adapter());
        static int serial = 0;
        // A fresh, already connected pad per test; earlier pads are gone.
        pad = world().adapter->add_device("pad-" + std::to_string(++serial), "R1 Pro",
                                          {test::svc(0xFE00, {0xFE01, 0xFE02})});
        pad->set_connected(true);
        world().app->take();
    }
    void TearDown() override {
        if (pad->is_connected()) {
            pad->set_connected(false);
            world().app->wait_for(kDisconnected, 2s);
        }
        treadmill::retry_pause.reset();
        treadmill::scan_limit.reset();
        writer_pace.reset();
    }

    std::shared_ptr<test::MemoryDevice> pad;
};

}  // namespace

TEST_F(WalkingPadDriver, ALostLinkEmptiesTheQueueAndResetsInOrder) {
    writer_pace.set(60s);  // frames stay queued behind the first one
    ASSERT_TRUE(test::run(connect_walking_pad()).ok());
    test::run(queue_command(build_command_packet(kCmdSetMode, 1)));
    test::run(queue_command(build_command_packet(kCmdStartBelt, 1)));
    test::run(queue_command(build_command_packet(kCmdSetSpeed, 30)));
    ASSERT_GE(test::run([]() -> core::Task<std::size_t> {
                  auto slot = co_await device_slot().lock();
                  co_return slot->held ? slot->held->session.queue.size() : 0;
              }()),
              1u);

    world().app->take();
    pad->set_connected(false);
    ASSERT_TRUE(world().app->wait_for(kDisconnected));
    EXPECT_EQ(world().app->take(), (std::vector<std::string>{kRangeNull, kStatusNull, kDisconnected}));
    EXPECT_EQ(test::run([]() -> core::Task<std::size_t> {
                  auto slot = co_await device_slot().lock();
                  co_return slot->held ? slot->held->session.queue.size() : 0;
              }()),
              0u);
}

// The command reports the status and the end at once; the range goes only when the disconnect
// watch sees the link down, and the watch reports as after a lost link.
TEST_F(WalkingPadDriver, ADisconnectReportsAtOnceAndItsWatchForgetsTheRange) {
    ASSERT_TRUE(test::run(connect_walking_pad()).ok());
    world().app->take();
    test::run(disconnect_walking_pad());
    std::vector<std::string> events = world().app->take();
    if (events.size() < 5 && world().app->wait_for(kDisconnected))
        for (auto& event : world().app->take()) events.push_back(event);
    EXPECT_EQ(events, (std::vector<std::string>{kStatusNull, kDisconnected, kRangeNull, kStatusNull, kDisconnected}));
    EXPECT_FALSE(test::run(speed_range_slot().load()));
}

// The writer's pace holds for a stop too, and the stop loses no more time than the pace asks: it
// goes out when the pace after the last frame ends, with the speed that waited dropped, or, when
// the writer idles, within its idle check (16 ms; the bounds leave room for a loaded machine).
TEST_F(WalkingPadDriver, AStopGoesAtTheEndOfThePaceOrAtOnceWhenTheWriterIdles) {
    using Clock = std::chrono::steady_clock;
    constexpr auto kPace = 400ms;
    writer_pace.set(kPace);
    // The frames as they reach the pad, the status requests left out. Shared with the handler,
    // which outlives the test on the pad.
    struct Log {
        std::mutex mutex;
        std::vector<std::pair<ble::Bytes, Clock::time_point>> frames;
    };
    auto log = std::make_shared<Log>();
    pad->characteristic(0xFE00, 0xFE02)->on_write([log](const ble::Bytes& frame, ble::WriteType) {
        if (frame.size() > 2 && frame[2] == kCmdRequestStatus) return;
        std::lock_guard lock(log->mutex);
        log->frames.emplace_back(frame, Clock::now());
    });
    // The first `n` frames, or fewer when they did not come in time.
    const auto written = [log](std::size_t n) {
        const auto deadline = Clock::now() + 5s;
        for (;;) {
            {
                std::lock_guard lock(log->mutex);
                if (log->frames.size() >= n || Clock::now() > deadline) return log->frames;
            }
            std::this_thread::sleep_for(1ms);
        }
    };
    const ble::Bytes four = build_command_packet(kCmdSetSpeed, 40);
    const ble::Bytes stop = build_command_packet(kCmdSetSpeed, kStopSpeedValue);
    ASSERT_TRUE(test::run(connect_walking_pad()).ok());

    test::run(queue_command(four));
    const auto first = written(1);
    ASSERT_GE(first.size(), 1u);
    test::run(queue_command(build_command_packet(kCmdSetSpeed, 50)));  // waits out the pace
    std::this_thread::sleep_until(first[0].second + kPace - 100ms);
    test::run(queue_command(stop));
    const auto paced = written(2);
    ASSERT_GE(paced.size(), 2u);
    EXPECT_EQ(paced[1].first, stop) << "the speed that waited was written";
    EXPECT_GE(paced[1].second - paced[0].second, kPace);
    EXPECT_LT(paced[1].second - paced[0].second, kPace + kPace / 2) << "the stop waited a pace more";

    std::this_thread::sleep_until(paced[1].second + kPace + 100ms);  // the writer idles
    const auto asked = Clock::now();
    test::run(queue_command(stop));
    const auto idle = written(3);
    ASSERT_GE(idle.size(), 3u);
    EXPECT_EQ(idle[2].first, stop);
    EXPECT_LT(idle[2].second - asked, kPace / 2);
}

TEST_F(WalkingPadDriver, TwoConnectsAtOnceStartOneSetOfTasks) {
    // Found by a scan, so the first connect is still under way when the second one starts.
    pad->set_connected(false);
    world().adapter->set_advertising(pad, true, "R1 Pro");
    auto first = std::async(std::launch::async, [] { return test::run(connect_walking_pad()).ok(); });
    auto second = std::async(std::launch::async, [] { return test::run(connect_walking_pad()).ok(); });
    EXPECT_TRUE(first.get());
    EXPECT_TRUE(second.get());
    EXPECT_EQ(pad->characteristic(0xFE00, 0xFE01)->subscriber_count(), 1);
    EXPECT_EQ(pad->watcher_count(), 1);
    const auto events = world().app->take();
    EXPECT_EQ(std::count(events.begin(), events.end(), kConnected), 1);
    EXPECT_EQ(std::count(events.begin(), events.end(), kRangeR1Pro), 1);
    world().adapter->set_advertising(pad, false);
}

TEST_F(WalkingPadDriver, AFailedSubscriptionForgetsTheRangeAndTakesDownTheLinkItBroughtUp) {
    pad->set_connected(false);
    world().adapter->set_advertising(pad, true, "R1 Pro");
    pad->characteristic(0xFE00, 0xFE01)->subscribe_failure.always("notify refused");
    const int disconnects = world().adapter->disconnect_calls.load();

    auto outcome = test::run(connect_walking_pad());
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), "NOTIFY_SUBSCRIPTION_FAILED");
    EXPECT_EQ(world().app->take(), (std::vector<std::string>{kRangeR1Pro, kRangeNull}));
    EXPECT_EQ(world().adapter->disconnect_calls.load(), disconnects + 1);
    EXPECT_FALSE(pad->is_connected());
    EXPECT_FALSE(test::run([]() -> core::Task<bool> {
        auto slot = co_await device_slot().lock();
        co_return slot->held != nullptr;
    }()));
    world().adapter->set_advertising(pad, false);
}

TEST_F(WalkingPadDriver, EachFailingStepGivesItsCodeAndLeavesNoDeviceStored) {
    struct Case {
        const char* code;
        std::function<void(test::MemoryAdapter&, test::MemoryDevice&)> arrange;
        std::vector<std::string> events;  // the connect's own events
    };
    const Case cases[] = {
        {"CHECK_ADAPTER_CONNECTED_DEVICES_FAILED",
         [](auto& adapter, auto&) { adapter.connected_devices_failure.times(1, "list refused"); },
         {}},
        {"OPEN_DEVICE_FAILED", [](auto& adapter, auto&) { adapter.open_failure.times(1, "open refused"); }, {}},
        {"SCAN_FAILED",
         [](auto& adapter, auto& peripheral) {
             peripheral.set_connected(false);
             adapter.scan_failure.times(1, "scan refused");
         },
         {}},
        {"DEVICE_NOT_FOUND", [](auto&, auto& peripheral) { peripheral.set_connected(false); }, {}},
        {"DISCOVER_SERVICES_FAILED", [](auto&, auto& peripheral) { peripheral.discover_failure.times(4, "gone"); }, {}},
        // The service lacks the command characteristic: the writer's lookup fails after the
        // range went out, so the range is forgotten again.
        {"CHARACTERISTIC_NOT_FOUND", [](auto&, auto&) {}, {kRangeR1Pro, kRangeNull}},
    };
    for (const auto& c : cases) {
        const bool writer_missing = c.code == std::string("CHARACTERISTIC_NOT_FOUND");
        const std::uint16_t second = writer_missing ? 0xFE03 : 0xFE02;
        auto device =
            world().adapter->add_device(std::string("case-") + c.code, "R1 Pro", {test::svc(0xFE00, {0xFE01, second})});
        pad->set_connected(false);
        device->set_connected(true);
        c.arrange(*world().adapter, *device);
        world().app->take();
        auto outcome = test::run(connect_walking_pad());
        ASSERT_FALSE(outcome.ok()) << c.code;
        EXPECT_EQ(outcome.error(), c.code);
        EXPECT_EQ(world().app->take(), c.events) << c.code;
        EXPECT_FALSE(test::run([]() -> core::Task<bool> {
            auto slot = co_await device_slot().lock();
            co_return slot->held != nullptr;
        }()))
            << c.code;
        if (c.code == std::string("DISCOVER_SERVICES_FAILED")) {
            EXPECT_EQ(device->discover_calls.load(), 4);
        }
        device->set_connected(false);
    }
}
