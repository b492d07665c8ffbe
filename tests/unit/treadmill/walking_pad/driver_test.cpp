// The driver's connection life against the in-memory BLE client, for what the fake BlueZ
// service cannot show directly: the queue after a lost link, concurrent connects, a failed
// subscription taking down the link the connect brought up, the start's answer, and a pad that
// answers no status request.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "core/commands.hpp"
#include "core/way_out.hpp"
#include "support/ble_memory_fake.hpp"
#include "support/log_lines.hpp"
#include "support/recording_app.hpp"
#include "treadmill/adapter.hpp"
#include "treadmill/link.hpp"
#include "treadmill/walking_pad/commands.hpp"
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

// The frames as they reach the pad with their times, the status requests left out; asked for the
// first `n`, it waits for them (fewer when they did not come in time; 0: those so far). Shared with the pad's
// handler, which outlives the test.
using TimedFrames = std::vector<std::pair<ble::Bytes, std::chrono::steady_clock::time_point>>;
std::function<TimedFrames(std::size_t)> record_timed_frames(const std::shared_ptr<test::MemoryDevice>& pad) {
    struct Log {
        std::mutex mutex;
        TimedFrames frames;
    };
    auto log = std::make_shared<Log>();
    pad->characteristic(0xFE00, 0xFE02)->on_write([log](const ble::Bytes& frame, ble::WriteType) {
        if (frame.size() > 2 && frame[2] == kCmdRequestStatus) return;
        std::lock_guard lock(log->mutex);
        log->frames.emplace_back(frame, std::chrono::steady_clock::now());
    });
    return [log](std::size_t n) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        for (;;) {
            {
                std::lock_guard lock(log->mutex);
                if (log->frames.size() >= n || std::chrono::steady_clock::now() > deadline) return log->frames;
            }
            std::this_thread::sleep_for(1ms);
        }
    };
}

class WalkingPadDriver : public ::testing::Test {
protected:
    void SetUp() override {
        treadmill::retry_pause.set(10ms);
        treadmill::scan_limit.set(500ms);
        // These pads answer no status request; the test of a silent pad sets its own limit.
        treadmill::silence_limit.set(60s);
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
        // A connection's tasks go on for a moment after its link went down: they must have ended
        // before the process's statics, which they use, are destroyed.
        test::run(disconnect_walking_pad());
        (void)test::run(connection_tasks().stop(2s));
        treadmill::retry_pause.reset();
        treadmill::scan_limit.reset();
        treadmill::silence_limit.reset();
        writer_pace.reset();
        start_hold.reset();
        status_request_interval.reset();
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
    const auto written = record_timed_frames(pad);
    const ble::Bytes four = build_command_packet(kCmdSetSpeed, 40);
    const ble::Bytes stop = stop_frame();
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

// A start at the head of the queue waits its hold in its slot before it goes out: a stop that
// comes within the hold (asked in the game a moment before the slot, still on its way through the
// page) drops it and goes out in its place, so the pad never gets the start.
TEST_F(WalkingPadDriver, AStartWaitsItsHoldInItsSlotAndAStopWithinItDropsIt) {
    constexpr auto kPace = 300ms;
    constexpr auto kHold = 200ms;
    writer_pace.set(kPace);
    start_hold.set(kHold);
    const auto written = record_timed_frames(pad);
    const ble::Bytes four = build_command_packet(kCmdSetSpeed, 40);
    const ble::Bytes start = build_command_packet(kCmdStartBelt, 0x01);
    const ble::Bytes stop = stop_frame();
    ASSERT_TRUE(test::run(connect_walking_pad()).ok());

    test::run(queue_command(four));
    test::run(queue_command(start));
    const auto held = written(2);
    ASSERT_GE(held.size(), 2u);
    EXPECT_EQ(held[1].first, start);
    EXPECT_GE(held[1].second - held[0].second, kPace + kHold) << "the start went out before its hold ended";

    test::run(queue_command(start));
    std::this_thread::sleep_until(held[1].second + kPace + kHold / 4);
    test::run(queue_command(stop));
    const auto stopped = written(3);
    ASSERT_GE(stopped.size(), 3u);
    EXPECT_EQ(stopped[2].first, stop) << "the start was written";
    EXPECT_LT(stopped[2].second - held[1].second, kPace + kHold) << "the stop waited out the hold";
    std::this_thread::sleep_for(kPace + kHold);
    EXPECT_EQ(written(0).size(), 3u) << "a frame after the stop";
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

namespace {

using Clock = std::chrono::steady_clock;

// A command of the module, asked now; its answer comes on the future.
std::future<core::CommandOutcome> ask(std::string_view name, core::Json args = core::Json::object()) {
    auto promise = std::make_shared<std::promise<core::CommandOutcome>>();
    auto future = promise->get_future();
    for (const core::Command& command : commands()) {
        if (command.name != name) continue;
        core::spawn([](core::Command c, core::Json a,
                       std::shared_ptr<std::promise<core::CommandOutcome>> p) -> core::Task<void> {
            p->set_value(co_await c.invoke(std::move(a)));
        }(command, args, promise));
    }
    return future;
}

// The frames the pad got (status requests left out), with the link's state at each.
struct PadWrites {
    std::mutex mutex;
    std::vector<std::pair<ble::Bytes, bool>> list;
    std::vector<std::pair<ble::Bytes, bool>> all() {
        std::lock_guard lock(mutex);
        return list;
    }
};

std::shared_ptr<PadWrites> record_frames(const std::shared_ptr<test::MemoryDevice>& pad) {
    auto writes = std::make_shared<PadWrites>();
    std::weak_ptr<test::MemoryDevice> weak = pad;
    pad->characteristic(0xFE00, 0xFE02)->on_write([writes, weak](const ble::Bytes& frame, ble::WriteType) {
        if (frame.size() > 2 && frame[2] == kCmdRequestStatus) return;
        const auto device = weak.lock();
        std::lock_guard lock(writes->mutex);
        writes->list.emplace_back(frame, device && device->is_connected());
    });
    return writes;
}

}  // namespace

// Each status tells whether the request it answers went out after the latest start had been
// written: the pad answers its requests in order, late ones too, so a status asked before the
// start says nothing of it however late it comes.
TEST_F(WalkingPadDriver, AStatusTellsWhetherItWasAskedAfterTheLatestStartWasWritten) {
    status_request_interval.set(100ms);
    struct Requests {
        std::mutex mutex;
        std::vector<Clock::time_point> at;
        std::optional<Clock::time_point> start_at;
    };
    auto requests = std::make_shared<Requests>();
    pad->characteristic(0xFE00, 0xFE02)->on_write([requests](const ble::Bytes& frame, ble::WriteType) {
        std::lock_guard lock(requests->mutex);
        if (frame.size() > 2 && frame[2] == kCmdRequestStatus) requests->at.push_back(Clock::now());
        if (frame.size() > 2 && frame[2] == kCmdStartBelt) requests->start_at = Clock::now();
    });
    // How many requests had gone out once `check` held.
    const auto requests_when = [requests](auto check) {
        for (auto until = Clock::now() + 5s; Clock::now() < until; std::this_thread::sleep_for(1ms)) {
            std::lock_guard lock(requests->mutex);
            if (check(*requests)) return requests->at.size();
        }
        ADD_FAILURE() << "the requests did not come";
        return std::size_t{0};
    };
    const ble::Bytes status = {0xF8, 0xA2, 0x00, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // Answers the oldest request; whether the status said it was asked after the start.
    const auto answer = [this, &status] {
        world().app->take();
        pad->characteristic(0xFE00, 0xFE01)->notify(status);
        for (auto until = Clock::now() + 2s; Clock::now() < until; std::this_thread::sleep_for(1ms)) {
            for (const std::string& event : world().app->take())
                if (event.starts_with("walking-pad-status-updated-event {"))
                    return event.find(R"("asked_after_start":true)") != std::string::npos;
        }
        ADD_FAILURE() << "no status event";
        return false;
    };
    ASSERT_TRUE(test::run(connect_walking_pad()).ok());
    const std::size_t before_start = requests_when([](const Requests& r) { return !r.at.empty(); });
    EXPECT_FALSE(answer()) << "no start queued yet";

    ASSERT_TRUE(ask("walking_pad_start_belt").get().resolved);
    requests_when([](const Requests& r) { return r.start_at.has_value(); });
    std::this_thread::sleep_for(20ms);  // the writer has noted the write
    const auto noted = Clock::now();
    const std::size_t asked_after =
        requests_when([noted](const Requests& r) { return !r.at.empty() && r.at.back() > noted; });
    // The answers still owed to the requests before the start come first, however late.
    for (std::size_t n = before_start + 1; n < asked_after; ++n) {
        const bool after = answer();
        std::lock_guard lock(requests->mutex);
        if (requests->at[n - 1] < *requests->start_at) {
            EXPECT_FALSE(after) << "the answer to request " << n;
        }
    }
    EXPECT_TRUE(answer()) << "the answer to a request after the start";

    // A newer start still waiting (the writer's pace) makes the next statuses say nothing of it.
    writer_pace.set(60s);
    test::run(queue_command(build_command_packet(kCmdSetMode, 1)));
    test::run(queue_command(build_command_packet(kCmdStartBelt, 1)));
    std::this_thread::sleep_for(250ms);
    EXPECT_FALSE(answer()) << "the newer start waits";
}

// From the first moment of a way out only the stop reaches the pad: the other frame commands
// answer "STOPS_ONLY", and frames queued before it are dropped by the writer; a way out that
// ends without an exit lets them through again.
TEST_F(WalkingPadDriver, OnAWayOutOnlyTheStopReachesThePad) {
    writer_pace.set(300ms);
    const auto writes = record_frames(pad);
    const auto frames = [writes] {
        std::vector<ble::Bytes> list;
        for (const auto& [frame, _] : writes->all()) list.push_back(frame);
        return list;
    };
    const ble::Bytes mode = build_command_packet(kCmdSetMode, 1);
    const ble::Bytes stop = stop_frame();
    ASSERT_TRUE(test::run(connect_walking_pad()).ok());
    test::run(queue_command(mode));
    for (auto until = Clock::now() + 5s; frames().empty() && Clock::now() < until;) std::this_thread::sleep_for(1ms);
    test::run(queue_command(build_command_packet(kCmdSetSpeed, 30)));  // waits out the mode's pace
    core::begin_way_out(core::WayOut::Close);
    const std::pair<const char*, core::Json> refused[] = {
        {"walking_pad_start_belt", core::Json::object()},
        {"walking_pad_set_mode", {{"mode", "Manual"}}},
        {"walking_pad_set_speed", {{"speed", 3.0}}},
    };
    for (const auto& [name, args] : refused) {
        const core::CommandOutcome outcome = ask(name, args).get();
        EXPECT_FALSE(outcome.resolved) << name;
        EXPECT_EQ(outcome.value, "STOPS_ONLY") << name;
    }
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(frames(), std::vector<ble::Bytes>{mode}) << "the speed queued before the way out was written";
    EXPECT_TRUE(ask("walking_pad_stop_belt").get().resolved);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(frames(), (std::vector<ble::Bytes>{mode, stop}));

    core::end_way_out(core::WayOut::Close);
    EXPECT_TRUE(ask("walking_pad_start_belt").get().resolved);
}

// A stop asked while a connect brings the pad's link up, before the pad is held: its belt may
// run, so the stop frame goes to it at once, and the writer's first frame is a stop too. A stop
// asked after the pad was disconnected on request belongs to no pad: it answers
// "DEVICE_NOT_CONNECTED", and the next connect writes no stop.
TEST_F(WalkingPadDriver, AStopWithNoPadHeldGoesToThePadBeingLinkedAndToNoPadLetGoOnRequest) {
    pad->set_connected(false);
    world().adapter->set_advertising(pad, true, "R1 Pro");
    // The link is up while discovery fails and waits its pause before asking again.
    treadmill::retry_pause.set(400ms);
    pad->discover_failure.times(1, "not resolved yet");
    const auto writes = record_frames(pad);
    auto connecting = std::async(std::launch::async, [] { return test::run(connect_walking_pad()).ok(); });
    for (auto until = Clock::now() + 5s; pad->discover_calls.load() == 0 && Clock::now() < until;)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(pad->is_connected());
    EXPECT_TRUE(ask("walking_pad_stop_belt").get().resolved);
    const ble::Bytes stop = stop_frame();
    EXPECT_EQ(writes->all(), (std::vector<std::pair<ble::Bytes, bool>>{{stop, true}})) << "written at once";
    EXPECT_EQ(connecting.wait_for(0s), std::future_status::timeout) << "the connect was still under way";
    ASSERT_TRUE(connecting.get());
    for (auto until = Clock::now() + 5s; writes->all().size() < 2 && Clock::now() < until;)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(writes->all(), (std::vector<std::pair<ble::Bytes, bool>>{{stop, true}, {stop, true}}));

    test::run(disconnect_walking_pad());
    world().app->wait_for(kDisconnected, 2s);
    const core::CommandOutcome nowhere = ask("walking_pad_stop_belt").get();
    EXPECT_FALSE(nowhere.resolved);
    EXPECT_EQ(nowhere.value, "DEVICE_NOT_CONNECTED");
    writer_pace.set(60s);  // only the writer's first frame goes out
    const auto next = record_frames(pad);
    ASSERT_TRUE(test::run(connect_walking_pad()).ok());
    const ble::Bytes manual = build_command_packet(kCmdSetMode, 1);
    test::run(queue_command(manual));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(next->all(), (std::vector<std::pair<ble::Bytes, bool>>{{manual, true}}));
    world().adapter->set_advertising(pad, false);
}

// A pad that answers no status request for the silence limit is lost: it gets the stop frame
// while the link is up, then the link goes down as on request, with its events. One that answers
// stays connected.
TEST_F(WalkingPadDriver, APadThatAnswersNoStatusRequestIsTakenDownAsLost) {
    constexpr auto kLimit = 400ms;
    treadmill::silence_limit.set(kLimit);
    status_request_interval.set(50ms);
    const ble::Bytes status = {0xF8, 0xA2, 0x00, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const ble::Bytes stop = stop_frame();
    struct Case {
        const char* what;
        bool answers;
    };
    for (const Case c : {Case{"a pad that answers", true}, Case{"a silent pad", false}}) {
        SCOPED_TRACE(c.what);
        pad->set_connected(true);
        const auto writes = record_frames(pad);
        if (c.answers) {
            std::weak_ptr<test::MemoryCharacteristic> notify = pad->characteristic(0xFE00, 0xFE01);
            pad->characteristic(0xFE00, 0xFE02)->on_write([notify, status](const ble::Bytes& frame, ble::WriteType) {
                if (auto n = notify.lock(); n && frame.size() > 2 && frame[2] == kCmdRequestStatus) n->notify(status);
            });
        }
        ASSERT_TRUE(test::run(connect_walking_pad()).ok());
        world().app->take();
        test::LogLines log;
        if (c.answers) {
            std::this_thread::sleep_for(3 * kLimit);
            EXPECT_TRUE(pad->is_connected());
            EXPECT_FALSE(world().app->wait_for(kDisconnected, 0ms));
            test::run(disconnect_walking_pad());
            world().app->wait_for(kRangeNull, 2s);
            world().app->take();
            continue;
        }
        ASSERT_TRUE(world().app->wait_for(kDisconnected, 5s));
        EXPECT_FALSE(pad->is_connected());
        const auto events = world().app->take();
        ASSERT_GE(events.size(), 2u);
        EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + 2),
                  (std::vector<std::string>{kStatusNull, kDisconnected}));
        EXPECT_EQ(writes->all(), (std::vector<std::pair<ble::Bytes, bool>>{{stop, true}}));
        EXPECT_TRUE(
            log.saw_containing("The WalkingPad answered no status request for 0.4 s; taking its link down as lost"));
        // The connection's disconnect watch reports the end once more, last: the test ends after
        // it, so no task of this connection outlives the process's event sink.
        if (std::count(events.begin(), events.end(), kDisconnected) < 2) {
            EXPECT_TRUE(world().app->wait_for(kDisconnected, 5s));
        }
    }
}
