// The FTMS driver's connection life against the in-memory BLE client: each step of the connect
// failing once, a stale treadmill found by a later connect, the stop at exit (also with speeds
// streaming to a treadmill that answers late), and a treadmill that falls silent while its belt
// may run.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/module.hpp"
#include "support/ble_memory_fake.hpp"
#include "support/log_lines.hpp"
#include "support/recording_app.hpp"
#include "treadmill/adapter.hpp"
#include "treadmill/ftms/connection.hpp"
#include "treadmill/ftms/control_point.hpp"
#include "treadmill/ftms/procedures.hpp"
#include "treadmill/ftms/state.hpp"
#include "treadmill/link.hpp"

namespace quelmo::ftms {
core::Module module();
}

using namespace quelmo;
using namespace std::chrono_literals;
using test::MemoryDevice;

namespace {

const std::string kConnected = "ftms-device-connection-status-updated-event true";
const std::string kDisconnected = "ftms-device-connection-status-updated-event false";
const std::string kRangeNull = "ftms-device-supported-speed-range-updated-event null";
const ble::Bytes kFeatures = {0x44, 0x10, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};  // speed target setting
const ble::Bytes kSpeedRange = {0x32, 0x00, 0x58, 0x02, 0x0A, 0x00};            // 0.5 to 6.0 km/h

struct World {
    std::shared_ptr<test::MemoryAdapter> adapter = std::make_shared<test::MemoryAdapter>();
    test::RecordingApp& app = test::RecordingApp::installed();
};

World& world() {
    static World instance;
    return instance;
}

bool held() {
    return test::run([]() -> core::Task<bool> { co_return co_await ftms::device_slot().current() != nullptr; }());
}

using Clock = std::chrono::steady_clock;

// The control point's writes as the treadmill got them, with the link's state at each.
struct ControlWrites {
    struct Write {
        ble::Bytes bytes;
        bool connected;
        Clock::time_point at;
    };
    std::mutex mutex;
    std::vector<Write> list;
    std::vector<Write> all() {
        std::lock_guard lock(mutex);
        return list;
    }
};

core::Task<void> notify_later(std::weak_ptr<test::MemoryCharacteristic> characteristic, ble::Bytes value,
                              std::chrono::milliseconds delay) {
    co_await core::sleep_for(delay);
    if (auto c = characteristic.lock()) c->notify(value);
}

// Records every write of the treadmill's control point and answers it with success: at once, or
// with `reply` as real treadmills do, the write acknowledged one connection interval late and
// the answer after the acknowledgement.
std::shared_ptr<ControlWrites> answer_and_record(const std::shared_ptr<MemoryDevice>& device,
                                                 std::chrono::milliseconds reply) {
    auto writes = std::make_shared<ControlWrites>();
    auto control = device->characteristic(0x1826, 0x2AD9);
    control->set_write_delay(reply);
    std::weak_ptr<test::MemoryCharacteristic> weak_control = control;
    std::weak_ptr<MemoryDevice> weak_device = device;
    control->on_write([writes, weak_control, weak_device, reply](const ble::Bytes& value, ble::WriteType) {
        const auto treadmill = weak_device.lock();
        {
            std::lock_guard lock(writes->mutex);
            writes->list.push_back({value, treadmill && treadmill->is_connected(), Clock::now()});
        }
        const ble::Bytes answer = {0x80, value.at(0), 0x01};
        if (reply.count() == 0) {
            if (auto c = weak_control.lock()) c->notify(answer);
        } else {
            core::spawn(notify_later(weak_control, answer, reply + 10ms));
        }
    });
    return writes;
}

// A speed from the UI, whose answer nobody reads.
core::Task<void> ask_speed(double kmh) { (void)co_await ftms::send_set_target_speed_command(kmh); }

bool is_state(const std::string& line) { return line.starts_with("ftms-device-state-updated-event "); }

const ble::Bytes kStanding = {0x00, 0x00, 0x00, 0x00};  // flags: speed only; 0 km/h
const ble::Bytes kWalking = {0x00, 0x00, 0x64, 0x00};   // 1.00 km/h
const ble::Bytes kSlower = {0x00, 0x00, 0x32, 0x00};    // 0.50 km/h
const ble::Bytes kStoppedByUser = {0x02, 0x01};

// `count` reports of `value`, one every `interval` by the clock (a late one delays none after
// it); the moment right before the last.
Clock::time_point report(test::MemoryCharacteristic& data, const ble::Bytes& value, int count,
                         std::chrono::milliseconds interval) {
    const Clock::time_point first = Clock::now();
    Clock::time_point last = first;
    for (int n = 0; n < count; ++n) {
        std::this_thread::sleep_until(first + n * interval);
        last = Clock::now();
        data.notify(value);
    }
    return last;
}

// Waits until a state with this speed has reached the UI, and takes every event so far.
bool take_until_speed(const std::string& speed) {
    for (int tries = 0; tries < 200; ++tries) {
        for (const auto& line : world().app.take())
            if (is_state(line) && line.find("\"speed\":" + speed) != std::string::npos) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// The limit that the watch's Warn line names, in seconds; nothing without the line.
std::optional<double> named_limit(test::LogLines& log) {
    const std::string before = "The FTMS treadmill sent no data for ";
    if (!log.saw_containing(before)) return std::nullopt;
    for (const auto& line : log.lines())
        if (const auto at = line.find(before); at != std::string::npos)
            return std::stod(line.substr(at + before.size()));
    return std::nullopt;
}

std::vector<std::string> without_states(std::vector<std::string> events) {
    std::erase_if(events, is_state);
    return events;
}

class FtmsDriver : public ::testing::Test {
protected:
    void SetUp() override {
        treadmill::retry_pause.set(10ms);
        treadmill::scan_limit.set(300ms);
        ftms::control_point_answer_limit.set(200ms);
        test::install_adapter(world().adapter);
        test::run(treadmill::forget_adapter());
        treadmill_ = add_treadmill("ftms", {0x2ACC, 0x2ACD, 0x2AD4, 0x2AD9, 0x2ADA});
        world().app.take();
    }
    void TearDown() override {
        test::run(ftms::disconnect_ftms());
        // A connection's tasks go on for a moment after its disconnect: they must have ended
        // before the process's statics, which they use, are destroyed.
        (void)test::run(ftms::connection_tasks().stop(2s));
        for (auto& device : devices_) device->set_connected(false);
        treadmill::retry_pause.reset();
        treadmill::scan_limit.reset();
        treadmill::silence_limit.reset();
        ftms::control_point_answer_limit.reset();
    }

    // A connected treadmill that answers every procedure with success.
    std::shared_ptr<MemoryDevice> add_treadmill(const std::string& name, std::vector<std::uint16_t> characteristics) {
        static int serial = 0;
        auto device = world().adapter->add_device(name + "-" + std::to_string(++serial), "FTMS Treadmill",
                                                  {test::svc(0x1826, characteristics)});
        if (auto features = device->characteristic(0x1826, 0x2ACC)) features->set_value(kFeatures);
        if (auto range = device->characteristic(0x1826, 0x2AD4)) range->set_value(kSpeedRange);
        if (auto control = device->characteristic(0x1826, 0x2AD9)) {
            std::weak_ptr<test::MemoryCharacteristic> weak = control;
            control->on_write([weak](const ble::Bytes& value, ble::WriteType) {
                if (auto c = weak.lock()) c->notify({0x80, value.at(0), 0x01});
            });
        }
        device->set_connected(true);
        devices_.push_back(device);
        return device;
    }

    std::shared_ptr<MemoryDevice> treadmill_;
    std::vector<std::shared_ptr<MemoryDevice>> devices_;
};

}  // namespace

// Every row: the code, nothing held, no event, and the treadmill's cached characteristics
// forgotten, so the next connect reads the device afresh.
TEST_F(FtmsDriver, EachFailingStepGivesItsCodeAndLeavesNothingBehind) {
    struct Case {
        const char* code;
        std::function<void(test::MemoryAdapter&, MemoryDevice&)> arrange;
    };
    const auto characteristic = [](MemoryDevice& d, std::uint16_t uuid) { return d.characteristic(0x1826, uuid); };
    const Case cases[] = {
        {"CHECK_ADAPTER_CONNECTED_DEVICES_FAILED",
         [](auto& adapter, auto&) { adapter.connected_devices_failure.times(1, "list refused"); }},
        {"OPEN_DEVICE_FAILED", [](auto& adapter, auto&) { adapter.open_failure.times(1, "open refused"); }},
        {"SCAN_FAILED",
         [](auto& adapter, auto& d) {
             d.set_connected(false);
             adapter.scan_failure.times(1, "scan refused");
         }},
        {"DEVICE_NOT_FOUND", [](auto&, auto& d) { d.set_connected(false); }},
        {"DISCOVER_SERVICES_FAILED", [](auto&, auto& d) { d.discover_failure.times(4, "gone"); }},
        // The set-up looks up the control point first (to turn its indications on, which it may do
        // without), then the features.
        {"SERVICES_NOT_FOUND", [](auto&, auto& d) { d.services_failure.times(2, "not resolved"); }},
        {"READ_FEATURES_FAILED", [&](auto&, auto& d) { characteristic(d, 0x2ACC)->read_failure.times(1, "0x80"); }},
        {"INVALID_FEATURES_DATA",
         [&](auto&, auto& d) {
             characteristic(d, 0x2ACC)->set_value({0x44, 0x10, 0, 0, 1, 0, 0});
         }},
        {"DEVICE_INCOMPATIBLE",
         [&](auto&, auto& d) {
             characteristic(d, 0x2ACC)->set_value({0x44, 0x10, 0, 0, 0x02, 0, 0, 0});
         }},
        {"READ_SPEED_RANGE_FAILED", [&](auto&, auto& d) { characteristic(d, 0x2AD4)->read_failure.times(1, "0x80"); }},
        {"INVALID_SPEED_RANGE_DATA",
         [&](auto&, auto& d) {
             characteristic(d, 0x2AD4)->set_value({0x32, 0, 0x58, 2, 0x0A});
         }},
        {"TREADMILL_DATA_SUBSCRIPTION_FAILED",
         [&](auto&, auto& d) { characteristic(d, 0x2ACD)->subscribe_failure.times(1, "notify refused"); }},
        {"MACHINE_STATUS_SUBSCRIPTION_FAILED",
         [&](auto&, auto& d) { characteristic(d, 0x2ADA)->subscribe_failure.times(1, "notify refused"); }},
        {"WRITE_COMMAND_FAILED",
         [&](auto&, auto& d) { characteristic(d, 0x2AD9)->write_failure.times(1, "write refused"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        auto device = add_treadmill(c.code, {0x2ACC, 0x2ACD, 0x2AD4, 0x2AD9, 0x2ADA});
        for (auto& other : devices_)
            if (other != device) other->set_connected(false);
        c.arrange(*world().adapter, *device);
        world().app.take();

        auto outcome = test::run(ftms::connect_ftms());
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error(), c.code);
        EXPECT_FALSE(held());
        EXPECT_EQ(world().app.take(), std::vector<std::string>{});

        // The next connect of the same treadmill looks its characteristics up again.
        device->set_connected(true);
        characteristic(*device, 0x2ACC)->set_value(kFeatures);
        characteristic(*device, 0x2AD4)->set_value(kSpeedRange);
        const int listed = device->services_calls.load();
        ASSERT_TRUE(test::run(ftms::connect_ftms()).ok());
        EXPECT_GT(device->services_calls.load(), listed);
        test::run(ftms::disconnect_ftms());
    }
}

// The watch has not seen the loss yet (it cannot follow the status): the connect that finds the
// stored treadmill gone reports it, as the watch would have, before it connects afresh.
TEST_F(FtmsDriver, AConnectThatDropsAStaleTreadmillReportsIt) {
    treadmill_->watch_failure.always("no status changes");
    ASSERT_TRUE(test::run(ftms::connect_ftms()).ok());
    world().app.take();

    treadmill_->set_connected(false);
    world().adapter->set_advertising(treadmill_, true, "FTMS Treadmill");
    ASSERT_TRUE(test::run(ftms::connect_ftms()).ok());
    const auto events = world().app.take();
    const auto lost = std::find(events.begin(), events.end(), kDisconnected);
    ASSERT_NE(lost, events.end());
    EXPECT_EQ(std::count(events.begin(), events.end(), kDisconnected), 1);
    EXPECT_NE(std::find(lost, events.end(), kConnected), events.end());
    world().adapter->set_advertising(treadmill_, false);
}

// At exit the belt gets its Stop while the link is still up; then the link goes down.
TEST_F(FtmsDriver, TheStopAtExitStopsTheBeltThenTakesTheLinkDown) {
    ASSERT_TRUE(test::run(ftms::connect_ftms()).ok());
    auto control = treadmill_->characteristic(0x1826, 0x2AD9);
    std::vector<std::pair<ble::Bytes, bool>> writes;  // with the link state at the time
    std::mutex mutex;
    control->on_write([&](const ble::Bytes& value, ble::WriteType) {
        std::lock_guard lock(mutex);
        writes.emplace_back(value, treadmill_->is_connected());
    });
    world().app.take();

    const core::Module ftms_module = ftms::module();
    test::run(ftms_module.stop());
    EXPECT_FALSE(treadmill_->is_connected());
    EXPECT_FALSE(held());
    std::lock_guard lock(mutex);
    EXPECT_EQ(writes, (std::vector<std::pair<ble::Bytes, bool>>{{{0x00}, true}, {{0x08, 0x01}, true}}));
    EXPECT_EQ(world().app.take(), (std::vector<std::string>{kRangeNull, kDisconnected}));
}

// A standing treadmill with zero counters and no Machine Status reports what the state held
// since the connect: that first report still reaches the UI, the same one again does not.
TEST_F(FtmsDriver, TheFirstReportAfterAConnectReachesTheUiEvenWhenNothingChanged) {
    ASSERT_TRUE(test::run(ftms::connect_ftms()).ok());
    world().app.take();
    auto data = treadmill_->characteristic(0x1826, 0x2ACD);
    const ble::Bytes standing = {0x00, 0x00, 0x00, 0x00};  // flags: speed only; 0 km/h
    const ble::Bytes walking = {0x00, 0x00, 0x64, 0x00};   // 1.00 km/h
    for (const auto& value : {standing, standing, walking}) data->notify(value);

    std::vector<std::string> states;
    for (int tries = 0; tries < 200 && states.size() < 2; ++tries) {
        std::this_thread::sleep_for(10ms);
        for (const auto& line : world().app.take())
            if (is_state(line)) states.push_back(line);
    }
    ASSERT_EQ(states.size(), 2u);
    EXPECT_NE(states[0].find("\"speed\":0.0"), std::string::npos) << states[0];
    EXPECT_NE(states[1].find("\"speed\":1.0"), std::string::npos) << states[1];
    // The connection's tasks end here, not while the process's statics go at exit.
    test::run(ftms::module().stop());
}

// The UI sends a new speed 20 times a second while the app exits, to a treadmill that answers one
// connection interval late: the stop at exit does not queue behind the speeds (each of which
// takes two writes and an answer), so the module's stop (halt, disconnect, tasks) writes it with
// the link up and ends within its limit.
TEST_F(FtmsDriver, TheStopAtExitGoesAheadOfStreamingSpeedsWithinTheStopLimit) {
    ASSERT_TRUE(test::run(ftms::connect_ftms()).ok());
    const auto writes = answer_and_record(treadmill_, 50ms);
    std::atomic<bool> streaming{true};
    std::thread ui([&streaming] {
        for (int n = 0; streaming; ++n) {
            core::spawn(ask_speed(1.0 + 0.1 * (n % 40)));
            std::this_thread::sleep_for(50ms);
        }
    });
    // Long enough for procedures run one by one in arrival order to fall a second behind.
    std::this_thread::sleep_for(1s);

    const core::Module ftms_module = ftms::module();
    const Clock::time_point began = Clock::now();
    test::run(ftms_module.stop());
    const Clock::time_point ended = Clock::now();
    streaming = false;
    ui.join();

    EXPECT_LT(ended - began, ftms_module.stop_limit);
    EXPECT_FALSE(treadmill_->is_connected());
    const auto all = writes->all();
    const auto stop = std::find_if(all.begin(), all.end(), [began](const ControlWrites::Write& w) {
        return w.at >= began && w.bytes == ble::Bytes{0x08, 0x01};
    });
    ASSERT_NE(stop, all.end()) << "no stop was written";
    EXPECT_TRUE(stop->connected);
    EXPECT_LE(stop->at, ended);
}

// A treadmill whose belt may run (data after a start of the app's showed it moving) and that then
// sends no Treadmill Data for its silence limit is lost: the belt gets its stop while the link is
// up, then the link goes down as on request, not before the limit has passed since the last data.
// Nothing else arms the watch: a start with no data after it (a countdown), data with no start,
// a belt stopped by the app or at the treadmill with no final report of 0, the spin-down data
// after a stop. The treadmill that falls silent reports walking first, past the answer to its
// start, so its interval (shorter than a third of the limit) is known.
TEST_F(FtmsDriver, ATreadmillSilentWhileItsBeltMayRunIsTakenDownAsLost) {
    constexpr auto kLimit = 400ms;
    treadmill::silence_limit.set(kLimit);
    const auto start = [] { ASSERT_TRUE(test::run(ftms::send_start_command()).ok()); };
    const auto stop = [] { ASSERT_TRUE(test::run(ftms::send_stop_command()).ok()); };
    struct Case {
        const char* what;
        std::function<void(test::MemoryCharacteristic& data, test::MemoryCharacteristic& status)> act;
        bool lost;
    };
    const Case cases[] = {
        {"a started belt whose data stops",
         [&](auto& data, auto&) {
             start();
             report(data, kWalking, 8, 100ms);
         },
         true},
        {"a start with no data after it", [&](auto&, auto&) { start(); }, false},
        {"a start, then standing data",
         [&](auto& data, auto&) {
             start();
             data.notify(kStanding);
         },
         false},
        {"moving data with no start of the app's", [&](auto& data, auto&) { data.notify(kWalking); }, false},
        {"stopped by the app, with no final report of 0",
         [&](auto& data, auto&) {
             start();
             data.notify(kWalking);
             stop();
         },
         false},
        {"spin-down data after the app's stop",
         [&](auto& data, auto&) {
             start();
             data.notify(kWalking);
             stop();
             data.notify(kSlower);
         },
         false},
        {"stopped at the treadmill, with no final report of 0",
         [&](auto& data, auto& status) {
             start();
             data.notify(kWalking);
             status.notify(kStoppedByUser);
         },
         false},
    };
    auto data = treadmill_->characteristic(0x1826, 0x2ACD);
    auto status = treadmill_->characteristic(0x1826, 0x2ADA);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        treadmill_->set_connected(true);
        ASSERT_TRUE(test::run(ftms::connect_ftms()).ok());
        const auto writes = answer_and_record(treadmill_, 0ms);
        report(*data, kStanding, 4, 100ms);
        world().app.take();
        test::LogLines log;

        const Clock::time_point acted = Clock::now();
        c.act(*data, *status);
        if (!c.lost) {
            std::this_thread::sleep_for(3 * kLimit);
            EXPECT_TRUE(held());
            EXPECT_EQ(without_states(world().app.take()), std::vector<std::string>{});
            test::run(ftms::disconnect_ftms());
            continue;
        }
        ASSERT_TRUE(world().app.wait_for(kDisconnected, 5s));
        EXPECT_GE(Clock::now() - acted, kLimit) << "taken down before the limit";
        EXPECT_FALSE(held());
        EXPECT_FALSE(treadmill_->is_connected());
        EXPECT_EQ(without_states(world().app.take()), (std::vector<std::string>{kRangeNull, kDisconnected}));
        const auto all = writes->all();
        ASSERT_FALSE(all.empty());
        EXPECT_EQ(all.back().bytes, (ble::Bytes{0x08, 0x01}));
        EXPECT_TRUE(all.back().connected);
        EXPECT_TRUE(log.saw_containing(
            "The FTMS treadmill sent no data for 0.4 s while its belt may be running; taking its link down as lost"));
        // Logged right after the events: the lines are kept until it has come.
        EXPECT_TRUE(log.saw("FTMS device disconnected!"));
    }
}

// A treadmill that reports less often than the floor of the limit while its belt runs (every
// 300 ms against 200 ms here; every 3.3 s against 3 s in the field) is not lost while it reports,
// an extra report right after a change included. Once it falls silent it is, three of its
// intervals after its last report, and the Warn line names that limit.
TEST_F(FtmsDriver, ATreadmillIsHeldToThreeOfItsOwnReportIntervals) {
    constexpr auto kFloor = 200ms;
    constexpr auto kInterval = 300ms;
    treadmill::silence_limit.set(kFloor);
    ASSERT_TRUE(test::run(ftms::connect_ftms()).ok());
    world().app.take();
    auto data = treadmill_->characteristic(0x1826, 0x2ACD);
    report(*data, kStanding, 3, kInterval);
    ASSERT_TRUE(test::run(ftms::send_start_command()).ok());
    test::LogLines log;

    Clock::time_point last = report(*data, kWalking, 4, kInterval);
    std::this_thread::sleep_for(20ms);
    data->notify(kSlower);  // a change, reported at once
    last = report(*data, kSlower, 4, kInterval);
    EXPECT_TRUE(held()) << "taken down while it reports";
    EXPECT_EQ(without_states(world().app.take()), std::vector<std::string>{});

    ASSERT_TRUE(world().app.wait_for(kDisconnected, 5s));
    const Clock::duration silent_for = Clock::now() - last;
    const std::optional<double> limit = named_limit(log);
    ASSERT_TRUE(limit);
    EXPECT_GE(*limit, 0.9) << "three intervals of 0.3 s";
    EXPECT_GE(silent_for, std::chrono::duration<double>(*limit)) << "taken down before its limit";
    EXPECT_LT(silent_for, std::chrono::duration<double>(*limit) + 1s) << "not taken down within its limit";
    EXPECT_FALSE(held());
}

// A treadmill that counts down without data after a start, then reports every 100 ms while its
// belt moves and falls silent, is held to its own interval: the countdown's pause is none.
TEST_F(FtmsDriver, ACountdownWithoutDataIsNoReportInterval) {
    constexpr auto kFloor = 200ms;
    treadmill::silence_limit.set(kFloor);
    ASSERT_TRUE(test::run(ftms::connect_ftms()).ok());
    world().app.take();
    auto data = treadmill_->characteristic(0x1826, 0x2ACD);
    report(*data, kStanding, 4, 100ms);
    ASSERT_TRUE(test::run(ftms::send_start_command()).ok());
    test::LogLines log;
    std::this_thread::sleep_for(600ms);

    const Clock::time_point last = report(*data, kWalking, 8, 100ms);
    ASSERT_TRUE(world().app.wait_for(kDisconnected, 5s));
    const Clock::duration silent_for = Clock::now() - last;
    const std::optional<double> limit = named_limit(log);
    ASSERT_TRUE(limit);
    EXPECT_LT(*limit, 0.6) << "the countdown counted as an interval";
    EXPECT_LT(silent_for, std::chrono::duration<double>(*limit) + 500ms) << "not taken down within its limit";
}

// Once the watch takes the treadmill for lost, the treadmill's answer to its halt (a stop status,
// which the UI would take for a stop at the treadmill) and any data after it reach the UI no
// more: it sees the lost link alone.
TEST_F(FtmsDriver, OnceTheWatchTakesATreadmillForLostOnlyTheLostLinkReachesTheUi) {
    constexpr auto kLimit = 300ms;
    treadmill::silence_limit.set(kLimit);
    ASSERT_TRUE(test::run(ftms::connect_ftms()).ok());
    auto data = treadmill_->characteristic(0x1826, 0x2ACD);
    auto status = treadmill_->characteristic(0x1826, 0x2ADA);
    auto control = treadmill_->characteristic(0x1826, 0x2AD9);
    // The write acknowledged one connection interval late, the status and data sent meanwhile:
    // they are handled before the halt ends.
    control->set_write_delay(50ms);
    std::weak_ptr<test::MemoryCharacteristic> weak_data = data, weak_status = status, weak_control = control;
    control->on_write([weak_data, weak_status, weak_control](const ble::Bytes& value, ble::WriteType) {
        const auto d = weak_data.lock();
        const auto s = weak_status.lock();
        const auto c = weak_control.lock();
        if (!d || !s || !c) return;
        if (value == ble::Bytes{0x08, 0x01}) {
            s->notify(kStoppedByUser);
            d->notify(kStanding);
        }
        c->notify({0x80, value.at(0), 0x01});
    });
    report(*data, kStanding, 4, 100ms);
    ASSERT_TRUE(test::run(ftms::send_start_command()).ok());
    report(*data, kWalking, 8, 100ms);
    ASSERT_TRUE(take_until_speed("1.0"));

    ASSERT_TRUE(world().app.wait_for(kDisconnected, 5s));
    EXPECT_EQ(world().app.take(), (std::vector<std::string>{kRangeNull, kDisconnected}));
}

// A belt running at a steady speed, on a treadmill that sends the same data each time: the stream
// leaves the repeats out and the data task sleeps through them, but each still counts as data, so
// the treadmill is not lost while it sends them, and is once they stop: within three of their
// intervals, though at the report that armed the watch no interval was known yet.
TEST_F(FtmsDriver, RepeatedDataKeepsARunningBeltFromCountingAsSilent) {
    constexpr auto kLimit = 400ms;
    treadmill::silence_limit.set(kLimit);
    ASSERT_TRUE(test::run(ftms::connect_ftms()).ok());
    auto data = treadmill_->characteristic(0x1826, 0x2ACD);
    ASSERT_TRUE(test::run(ftms::send_start_command()).ok());
    world().app.take();
    report(*data, kWalking, 12, 100ms);
    EXPECT_TRUE(held());
    EXPECT_EQ(without_states(world().app.take()), std::vector<std::string>{});

    EXPECT_TRUE(world().app.wait_for(kDisconnected, 5s));
    EXPECT_FALSE(held());
}

// A stop asked at any moment of a connect (before the device is found, while it is linked, as
// the set-up takes hold of it, after) does what it answers: once the connect has found its
// treadmill the stop goes to the held treadmill, to the device being linked, or to the set-up,
// which writes it first, never to nobody; before that no treadmill is held, linked or lost, so it
// answers "DEVICE_NOT_CONNECTED" and the set-up writes no stop.
TEST_F(FtmsDriver, AStopAskedAtAnyMomentOfAConnectIsWrittenOnceItsTreadmillIsFound) {
    int written = 0;
    int nowhere = 0;
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        treadmill_->set_connected(true);
        const auto writes = answer_and_record(treadmill_, 0ms);
        auto connecting = std::async(std::launch::async, [] { return test::run(ftms::connect_ftms()).ok(); });
        std::this_thread::sleep_for(std::chrono::microseconds(100 * round));
        const Clock::time_point asked = Clock::now();
        const core::Status stopped = test::run(ftms::send_stop_command());
        ASSERT_TRUE(connecting.get());
        const auto stop_written = [&] {
            const auto all = writes->all();
            return std::any_of(all.begin(), all.end(), [asked](const ControlWrites::Write& w) {
                return w.at >= asked && w.bytes == ble::Bytes{0x08, 0x01};
            });
        };
        if (stopped) {
            for (auto until = Clock::now() + 2s; !stop_written() && Clock::now() < until;)
                std::this_thread::sleep_for(1ms);
            EXPECT_TRUE(stop_written());
            ++written;
        } else {
            EXPECT_EQ(stopped.error(), "DEVICE_NOT_CONNECTED");
            // A stop the set-up took would be its first procedure, written before the connect ends.
            EXPECT_FALSE(stop_written());
            ++nowhere;
        }
        test::run(ftms::disconnect_ftms());
    }
    RecordProperty("written", written);
    RecordProperty("nowhere", nowhere);
}
