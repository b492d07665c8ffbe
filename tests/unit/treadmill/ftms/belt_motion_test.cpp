#include "treadmill/ftms/belt_motion.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "core/timeout.hpp"
#include "support/run.hpp"
#include "treadmill/link.hpp"

namespace quelmo::ftms {
namespace {

using namespace std::chrono_literals;
using Clock = BeltMotion::Clock;
using Bytes = std::vector<std::uint8_t>;
using Kind = MachineStatusKind;

enum class Step { Standing, Moving, Start, Stop, Reset, Pause, Speed, Status };

struct Event {
    int second;
    Step step;
    Kind status = Kind::Unknown;  // of Step::Status
};

void apply(BeltMotion& motion, const Event& event, Clock::time_point zero) {
    const Clock::time_point at = zero + std::chrono::seconds(event.second);
    switch (event.step) {
        case Step::Standing: return motion.data_speed(false, at);
        case Step::Moving: return motion.data_speed(true, at);
        case Step::Start: return motion.written(Bytes{0x07});
        case Step::Stop: return motion.written(Bytes{0x08, 0x01});
        case Step::Reset: return motion.written(Bytes{0x01});
        case Step::Pause: return motion.written(Bytes{0x08, 0x02});
        case Step::Speed: return motion.written(Bytes{0x02, 0x2C, 0x01});
        case Step::Status: return motion.machine_status(event.status);
    }
}

// Since when (seconds) the belt may be running after the events; nothing: it cannot be.
TEST(BeltMotion, OnlyDataAfterAStartInForceShowsTheBeltMaybeRunning) {
    struct Case {
        const char* what;
        std::vector<Event> events;
        std::optional<int> since;
    };
    const Case cases[] = {
        {"nothing yet", {}, std::nullopt},
        {"a connection's first data, with no start", {{1, Step::Moving}}, std::nullopt},
        {"a start alone (a countdown)", {{1, Step::Start}}, std::nullopt},
        {"a start, then standing data", {{1, Step::Start}, {2, Step::Standing}}, std::nullopt},
        {"a start, then moving data", {{1, Step::Start}, {2, Step::Standing}, {4, Step::Moving}}, 4},
        {"moving data from before the start", {{1, Step::Moving}, {2, Step::Start}}, std::nullopt},
        {"moving data after it", {{1, Step::Moving}, {2, Step::Start}, {3, Step::Moving}}, 3},
        {"a speed ends no start", {{1, Step::Start}, {2, Step::Speed}, {3, Step::Moving}}, 3},
        {"data of 0", {{1, Step::Start}, {2, Step::Moving}, {3, Step::Standing}}, std::nullopt},
        {"moving again under the same start",
         {{1, Step::Start}, {2, Step::Moving}, {3, Step::Standing}, {5, Step::Moving}},
         5},
        {"a second start keeps the moment",
         {{1, Step::Start}, {2, Step::Moving}, {3, Step::Start}, {4, Step::Moving}},
         2},
        {"the app's stop", {{1, Step::Start}, {2, Step::Moving}, {3, Step::Stop}}, std::nullopt},
        {"spin-down data after the app's stop",
         {{1, Step::Start}, {2, Step::Moving}, {3, Step::Stop}, {4, Step::Moving}},
         std::nullopt},
        {"a reset", {{1, Step::Start}, {2, Step::Moving}, {3, Step::Reset}, {4, Step::Moving}}, std::nullopt},
        {"a pause", {{1, Step::Start}, {2, Step::Moving}, {3, Step::Pause}, {4, Step::Moving}}, std::nullopt},
        {"a new start after the stop, then data",
         {{1, Step::Start}, {2, Step::Moving}, {3, Step::Stop}, {5, Step::Start}, {6, Step::Moving}},
         6},
    };
    for (const Case& c : cases) {
        BeltMotion motion;
        const Clock::time_point zero = Clock::now();
        for (const Event& event : c.events) apply(motion, event, zero);
        const std::optional<Clock::time_point> since = motion.may_run_since();
        ASSERT_EQ(since.has_value(), c.since.has_value()) << c.what;
        if (since) {
            EXPECT_EQ(*since, zero + std::chrono::seconds(*c.since)) << c.what;
        }
    }
}

// A stop at the treadmill ends the app's start as the app's own stop does; other statuses do not.
TEST(BeltMotion, AStoppingStatusEndsTheStart) {
    struct Case {
        Kind status;
        bool stops;
    };
    const Case cases[] = {
        {Kind::Reset, true},
        {Kind::StoppedOrPausedByUser, true},
        {Kind::StoppedBySafetyKey, true},
        {Kind::SpinDownStatus, true},
        {Kind::ControlPermissionLost, true},
        {Kind::StartedOrResumedByUser, false},
        {Kind::TargetSpeedChanged, false},
        {Kind::Unknown, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(core::variant_name(c.status)));
        BeltMotion motion;
        const Clock::time_point zero = Clock::now();
        for (const Event& event :
             {Event{1, Step::Start}, Event{2, Step::Moving}, Event{3, Step::Status, c.status}, Event{4, Step::Moving}})
            apply(motion, event, zero);
        if (c.stops) {
            EXPECT_FALSE(motion.may_run_since()) << "the data after the status arms nothing";
        } else {
            EXPECT_EQ(motion.may_run_since(), zero + 2s);
        }
    }
}

// The watch of a standing treadmill sleeps: only a change of whether the belt may run wakes it.
TEST(BeltMotion, OnlyAChangeWakesTheWatch) {
    BeltMotion motion;
    const auto woken = [&motion] {
        return test::run([](BeltMotion& m) -> core::Task<bool> {
            auto wake = m.wakes().receive();
            co_return (co_await core::with_timeout(std::move(wake), 50ms)).has_value();
        }(motion));
    };
    const Clock::time_point now = Clock::now();
    motion.data_speed(true, now);
    EXPECT_FALSE(woken()) << "moving data with no start";
    motion.written(Bytes{0x07});
    EXPECT_FALSE(woken()) << "a start";
    motion.written(Bytes{0x02, 0x2C, 0x01});
    EXPECT_FALSE(woken()) << "a speed";
    motion.data_speed(true, now);
    EXPECT_TRUE(woken()) << "moving data after the start";
    motion.data_speed(true, now);
    EXPECT_FALSE(woken()) << "moving data again";
    motion.written(Bytes{0x08, 0x01});
    EXPECT_TRUE(woken()) << "a stop";
    motion.machine_status(Kind::StoppedOrPausedByUser);
    EXPECT_FALSE(woken()) << "a stopping status after the stop";
    motion.end();
    EXPECT_FALSE(test::run(motion.wakes().receive())) << "the connection ended";
}

// The silence limit from the arrivals of the data (milliseconds after the first), with the floor
// and the ceiling as shipped.
TEST(BeltMotion, TheSilenceLimitIsThreeOfTheTreadmillsIntervalsWithinItsFloorAndCeiling) {
    std::vector<int> every_second_then_faster = {0, 3300};
    for (std::size_t n = 1; n <= ble::Arrivals::kGapsKept; ++n)
        every_second_then_faster.push_back(3300 + static_cast<int>(n) * 1000);
    struct Case {
        const char* what;
        std::vector<int> arrivals;
        std::chrono::milliseconds limit;
    };
    const Case cases[] = {
        {"no interval known yet", {0}, 10s},
        {"every second: the floor", {0, 1000, 2000, 3000}, 3s},
        {"a report up to 0.1 s late lengthens nothing", {0, 1000, 2090, 3090}, 3s},
        {"every 3.3 s: three intervals", {0, 3300, 6600, 9900}, 9900ms},
        {"an extra report right after a change", {0, 3300, 3340, 6600, 9900, 9920}, 9900ms},
        {"every 5 s: the ceiling", {0, 5000, 10000}, 10s},
        {"a gap longer than the ceiling is no interval", {0, 1000, 2000, 62000, 63000}, 3s},
        {"only a gap longer than the ceiling", {0, 60000}, 10s},
        {"the longest of the last few gaps", every_second_then_faster, 3s},
    };
    for (const Case& c : cases) {
        BeltMotion motion;
        const Clock::time_point zero = Clock::now();
        for (int at : c.arrivals) motion.data_arrivals()->note(zero + std::chrono::milliseconds(at));
        EXPECT_EQ(motion.silence_limit(), c.limit) << c.what;
    }
    // The floor holds, also above the ceiling.
    BeltMotion motion;
    const Clock::time_point zero = Clock::now();
    for (int at : {0, 200, 400}) motion.data_arrivals()->note(zero + std::chrono::milliseconds(at));
    treadmill::silence_limit.set(500ms);
    EXPECT_EQ(motion.silence_limit(), 600ms);
    treadmill::silence_limit.set(20s);
    EXPECT_EQ(motion.silence_limit(), 20s);
    treadmill::silence_limit.reset();
}

}  // namespace
}  // namespace quelmo::ftms
