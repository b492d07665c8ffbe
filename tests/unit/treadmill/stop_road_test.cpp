// The stop road of both drivers against the fake BlueZ on a private bus, through the system BLE
// client: treadmills that keep to the FTMS standard (control-point writes refused while their
// indications are off, answers a connection interval late), a belt that runs on after a lost link,
// and stops asked while the link is down, during the scan, or while the link comes back.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include "support/ble_memory_fake.hpp"
#include "support/fake_bluez.hpp"
#include "support/log_lines.hpp"
#include "support/recording_app.hpp"
#include "support/run.hpp"
#include "treadmill/adapter.hpp"
#include "treadmill/characteristics.hpp"
#include "treadmill/ftms/connection.hpp"
#include "treadmill/ftms/procedures.hpp"
#include "treadmill/ftms/state.hpp"
#include "treadmill/walking_pad/connection.hpp"
#include "treadmill/walking_pad/protocol.hpp"
#include "treadmill/walking_pad/state.hpp"
#include "treadmill/walking_pad/tasks.hpp"

using namespace quelmo;
using namespace std::chrono_literals;
using test::FakeBluez;
using Bytes = std::vector<std::uint8_t>;

namespace {

const Bytes kRequestControl = {0x00};
const Bytes kReset = {0x01};
const Bytes kStop = {0x08, 0x01};
const Bytes kStopAccepted = {0x80, 0x08, 0x01};
const Bytes kStopWithoutControl = {0x80, 0x08, 0x05};

// On the clock the fake stamps its writes and notifications with (CLOCK_MONOTONIC).
double now_s() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
    for (const auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
        if (done()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return done();
}

std::vector<Bytes> bytes_of(const std::vector<FakeBluez::Write>& writes) {
    std::vector<Bytes> list;
    for (const auto& write : writes) list.push_back(write.bytes);
    return list;
}

// The time of the first write or notification of `bytes` at or after `from`; nothing when none.
template <class Entry>
std::optional<double> first_at(const std::vector<Entry>& entries, const Bytes& bytes, double from = 0.0) {
    for (const auto& entry : entries)
        if (entry.bytes == bytes && entry.time >= from) return entry.time;
    return std::nullopt;
}

bool ftms_held() {
    return test::run([]() -> core::Task<bool> { co_return co_await ftms::device_slot().current() != nullptr; }());
}

bool pad_held() {
    return test::run(
        []() -> core::Task<bool> { co_return co_await walking_pad::device_slot().current() != nullptr; }());
}

class StopRoad : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fake_ = new FakeBluez(); }
    // The BLE client's bus connection ends with the last handle on it, before its bus does.
    static void TearDownTestSuite() {
        test::run(treadmill::forget_adapter());
        for (const char* id : {"C0:FF:EE:18:26:01", "DE:AD:BE:EF:FE:00"}) test::run(treadmill::forget_device(id));
        delete fake_;
        fake_ = nullptr;
    }

    void SetUp() override {
        test::RecordingApp::installed();
        test::uninstall_adapter();
        test::run(treadmill::forget_adapter());
        fake().reset();
    }
    void TearDown() override {
        test::run(ftms::disconnect_ftms());
        test::run(walking_pad::disconnect_walking_pad());
        (void)test::run(ftms::connection_tasks().stop(2s));
        (void)test::run(walking_pad::connection_tasks().stop(2s));
    }

    static FakeBluez& fake() { return *fake_; }

    bool belt_running(const std::string& kind) { return std::get<bool>(fake().belt(kind).at("running")); }
    bool link_up(const std::string& kind) { return std::get<bool>(fake().peripheral(kind).at("connected")); }

    // The link lost with the belt running on, and the driver's slot empty once its watch saw it.
    void drop_link(const std::string& kind, const std::function<bool()>& held) {
        fake().drop_link(kind);
        ASSERT_TRUE(eventually([&] { return !held(); })) << "the driver still holds the " << kind;
        ASSERT_TRUE(belt_running(kind));
    }

private:
    static FakeBluez* fake_;
};

FakeBluez* StopRoad::fake_ = nullptr;

// Walking at 3.0 on a treadmill that takes control-point writes only with its indications on and
// answers 50 ms late, the link is lost with the belt running on, and a stop is asked while the
// link is down, during the scan of the app's reconnect, or 0-0.5 s after the link is back. Each is
// accepted (answered 80 08 01) and stops the belt; one asked before the set-up's Reset goes out
// is written ahead of it; one asked while no device was being linked is the set-up's first
// procedure.
TEST_F(StopRoad, AnFtmsStopAroundAReconnectIsAcceptedByATreadmillThatKeepsToTheStandard) {
    enum class When { LinkDown, Scan, LinkBack };
    struct Case {
        const char* what;
        When when;
        std::chrono::milliseconds after_link = 0ms;
    };
    const Case cases[] = {
        {"while the link is down", When::LinkDown},
        {"during the scan", When::Scan},
        {"as the link is back", When::LinkBack, 0ms},
        {"0.1 s after the link is back", When::LinkBack, 100ms},
        {"0.3 s after the link is back", When::LinkBack, 300ms},
        {"0.5 s after the link is back", When::LinkBack, 500ms},
    };
    fake().configure("ftms", {{"require_indications", true}, {"write_delay_ms", std::int64_t{50}}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(test::run(ftms::connect_ftms()).ok());
        ASSERT_TRUE(test::run(ftms::send_set_target_speed_command(3.0)).ok());
        ASSERT_TRUE(test::run(ftms::send_start_command()).ok());
        ASSERT_TRUE(eventually([&] { return belt_running("ftms"); }));
        drop_link("ftms", ftms_held);
        fake().clear_writes();

        double asked = 0.0;
        const auto ask_stop = [&asked] {
            asked = now_s();
            EXPECT_TRUE(test::run(ftms::send_stop_command()).ok());
        };
        bool asked_with_no_device = c.when != When::LinkBack;
        if (c.when == When::LinkDown) {
            ask_stop();
            ASSERT_TRUE(test::run(ftms::connect_ftms()).ok());
        } else {
            if (c.when == When::Scan) fake().set_advertising("ftms", false);
            auto connecting = std::async(std::launch::async, [] { return test::run(ftms::connect_ftms()).ok(); });
            if (c.when == When::Scan) {
                std::this_thread::sleep_for(300ms);
                ask_stop();
                fake().set_advertising("ftms", true);
            } else {
                ASSERT_TRUE(eventually([&] { return link_up("ftms"); }));
                std::this_thread::sleep_for(c.after_link);
                ask_stop();
            }
            ASSERT_TRUE(connecting.get());
        }
        ASSERT_TRUE(eventually([&] { return !belt_running("ftms"); })) << "the belt runs on";

        const auto writes = fake().writes("ftms", "2ad9");
        const auto answers = fake().notifications("ftms", "2ad9");
        const std::optional<double> accepted = first_at(answers, kStopAccepted, asked);
        ASSERT_TRUE(accepted) << "no stop was accepted after it was asked";
        RecordProperty(std::string("stop accepted after (ms), ") + c.what,
                       static_cast<int>((*accepted - asked) * 1000.0));
        const std::optional<double> stop = first_at(writes, kStop, asked);
        const std::optional<double> reset = first_at(writes, kReset);
        ASSERT_TRUE(stop);
        if (reset && asked < *reset) {
            EXPECT_LT(*stop, *reset) << "the set-up's Reset went ahead of the stop";
        }
        if (asked_with_no_device) {
            const std::vector<Bytes> all = bytes_of(writes);
            ASSERT_GE(all.size(), 2u);
            EXPECT_EQ(std::vector<Bytes>(all.begin(), all.begin() + 2), (std::vector<Bytes>{kRequestControl, kStop}))
                << "the stop was not the set-up's first procedure";
        }
        test::run(ftms::disconnect_ftms());
        ASSERT_TRUE(eventually([&] { return !link_up("ftms"); }));
    }
}

// A stop refused for a cause the app can mend is mended and written again at once: with the
// indications off (ATT error 0xFD: here the set-up could not turn them on) they are turned on,
// then Request Control and the Stop go; answered Control Not Permitted (control lost without a
// word, after a start that had it), Request Control and the Stop go again.
TEST_F(StopRoad, AnFtmsStopRefusedForACauseTheAppCanMendIsWrittenAgain) {
    {
        SCOPED_TRACE("indications off");
        // A lax treadmill through the set-up, which could not turn the indications on; strict after it.
        fake().configure("ftms", {{"require_indications", false}});
        fake().set_notify_refusal("ftms", "2ad9", true);
        ASSERT_TRUE(test::run(ftms::connect_ftms()).ok());
        fake().set_notify_refusal("ftms", "2ad9", false);
        fake().configure("ftms", {{"require_indications", true}});
        fake().clear_writes();
        test::LogLines log;
        const core::Status stopped = test::run(ftms::send_stop_command());
        EXPECT_TRUE(stopped.ok()) << (stopped ? "" : stopped.error());
        // Refused writes are not recorded: only the mended ones reached the treadmill.
        EXPECT_EQ(bytes_of(fake().writes("ftms", "2ad9")), (std::vector<Bytes>{kRequestControl, kStop}));
        EXPECT_TRUE(first_at(fake().notifications("ftms", "2ad9"), kStopAccepted));
        EXPECT_TRUE(log.saw_containing("turning them on and writing it again"));
        test::run(ftms::disconnect_ftms());
        ASSERT_TRUE(eventually([&] { return !link_up("ftms"); }));
    }
    {
        SCOPED_TRACE("control not permitted");
        fake().configure("ftms", {{"require_indications", true}});
        ASSERT_TRUE(test::run(ftms::connect_ftms()).ok());
        ASSERT_TRUE(test::run(ftms::send_start_command()).ok());
        fake().clear_writes();
        fake().lose_control();
        const core::Status stopped = test::run(ftms::send_stop_command());
        EXPECT_TRUE(stopped.ok()) << (stopped ? "" : stopped.error());
        EXPECT_EQ(bytes_of(fake().writes("ftms", "2ad9")), (std::vector<Bytes>{kStop, kRequestControl, kStop}));
        const auto answers = fake().notifications("ftms", "2ad9");
        const std::optional<double> refused = first_at(answers, kStopWithoutControl);
        ASSERT_TRUE(refused);
        EXPECT_TRUE(first_at(answers, kStopAccepted, *refused));
    }
}

// A WalkingPad whose link is lost with its belt running on: a stop asked while the link is down,
// or during the scan of the reconnect, answers success and is the command writer's first frame once
// the pad is held again.
TEST_F(StopRoad, AWalkingPadStopAskedWithNoPadHeldIsTheFirstFrameOfTheNextConnect) {
    const Bytes status_request = walking_pad::build_command_packet(walking_pad::kCmdRequestStatus, 0x00);
    const Bytes stop = walking_pad::stop_frame();
    for (const bool during_scan : {false, true}) {
        SCOPED_TRACE(during_scan ? "during the scan" : "while the link is down");
        ASSERT_TRUE(test::run(walking_pad::connect_walking_pad()).ok());
        ASSERT_TRUE(
            test::run(walking_pad::queue_command(walking_pad::build_command_packet(walking_pad::kCmdSetMode, 1))));
        ASSERT_TRUE(
            test::run(walking_pad::queue_command(walking_pad::build_command_packet(walking_pad::kCmdStartBelt, 1))));
        ASSERT_TRUE(eventually([&] { return belt_running("walkingpad"); }));
        drop_link("walkingpad", pad_held);
        fake().clear_writes();

        if (during_scan) {
            fake().set_advertising("walkingpad", false);
            auto connecting =
                std::async(std::launch::async, [] { return test::run(walking_pad::connect_walking_pad()).ok(); });
            std::this_thread::sleep_for(300ms);
            EXPECT_TRUE(test::run(walking_pad::ask_stop()).ok());
            fake().set_advertising("walkingpad", true);
            ASSERT_TRUE(connecting.get());
        } else {
            EXPECT_TRUE(test::run(walking_pad::ask_stop()).ok());
            ASSERT_TRUE(test::run(walking_pad::connect_walking_pad()).ok());
        }
        ASSERT_TRUE(eventually([&] { return !belt_running("walkingpad"); })) << "the belt runs on";
        std::vector<Bytes> frames = bytes_of(fake().writes("walkingpad", "fe02"));
        std::erase(frames, status_request);
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(frames.front(), stop);
        test::run(walking_pad::disconnect_walking_pad());
        ASSERT_TRUE(eventually([&] { return !link_up("walkingpad"); }));
    }
}

}  // namespace
