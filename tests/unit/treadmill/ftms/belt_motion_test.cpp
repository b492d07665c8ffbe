/*
 * Tests BeltMotion, which follows data reports, acknowledged control writes and machine statuses
 * to tell since when the belt may be running, to wake a watcher only when that changes, and to
 * derive a silence limit from the gaps between data arrivals. Events are written as offsets from
 * one zero time and replayed through apply, which turns each Step into the calls the type takes: a
 * report is an arrival noted and then a speed seen, a repeat only an arrival, and a write its
 * bytes. The times are built by hand, so no test sleeps. The silence test changes the shared
 * treadmill::silence_limit setting and resets it at its end.
 */
#include "treadmill/ftms/belt_motion.hpp"

#include <gtest/gtest.h>

#include <algorithm>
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

// Moving and Standing are a data report arriving and showing the belt so; Repeat is one the
// stream leaves out, which only arrives. The writes are acknowledged ones.
enum class Step { Standing, Moving, Repeat, Start, Stop, Reset, Pause, Speed, Status };

// One event, its time given in whole seconds from the zero the test picks.
struct Event {
    int second;
    Step step;
    Kind status = Kind::Unknown;  // of Step::Status
};

// Standing and Moving both note the arrival before giving the speed, so they count among the gaps
// of the silence limit just as Repeat does; Status takes no time at all.
void apply(BeltMotion& motion, Step step, Clock::time_point at, Kind status = Kind::Unknown) {
    switch (step) {
        case Step::Standing: motion.data_arrivals()->note(at); return motion.data_speed(false, at);
        case Step::Moving: motion.data_arrivals()->note(at); return motion.data_speed(true, at);
        case Step::Repeat: return motion.data_arrivals()->note(at);
        case Step::Start: return motion.written(Bytes{0x07}, at);
        case Step::Stop: return motion.written(Bytes{0x08, 0x01}, at);
        case Step::Reset: return motion.written(Bytes{0x01}, at);
        case Step::Pause: return motion.written(Bytes{0x08, 0x02}, at);
        case Step::Speed: return motion.written(Bytes{0x02, 0x2C, 0x01}, at);
        case Step::Status: return motion.machine_status(status);
    }
}

// Seconds become a time point: the event {3, Step::Stop} is applied at zero + 3 s.
void apply(BeltMotion& motion, const Event& event, Clock::time_point zero) {
    apply(motion, event.step, zero + std::chrono::seconds(event.second), event.status);
}

// Since when (seconds) the belt may be running after the events; nothing: it cannot be.
TEST(BeltMotion, OnlyDataAfterAStartInForceShowsTheBeltMaybeRunning) {
    struct Case {
        const char* what;
        std::vector<Event> events;
        std::optional<int> since;
    };
    // For example, in "a second start keeps the moment", Start at 1 and Moving at 2 set the moment
    // to 2 s, the Start at 3 leaves it alone, and Moving at 4 keeps 2 s.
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
    // A fresh BeltMotion per case, with its zero taken from the clock just before the events.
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
    // Only the first five statuses end the start.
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
        // A start at 1 s and moving data at 2 s set the moment; then come the status at 3 s and
        // moving data at 4 s.
        for (const Event& event :
             {Event{1, Step::Start}, Event{2, Step::Moving}, Event{3, Step::Status, c.status}, Event{4, Step::Moving}})
            apply(motion, event, zero);
        // A stopping status clears the moment; otherwise it stays at 2 s, because moving data
        // under the same start does not move it.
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
    // Waits up to 50 ms on a fresh receive and is true only if a wake came in that time.
    const auto woken = [&motion] {
        return test::run([](BeltMotion& m) -> core::Task<bool> {
            auto wake = m.wakes().receive();
            co_return (co_await core::with_timeout(std::move(wake), 50ms)).has_value();
        }(motion));
    };
    const Clock::time_point now = Clock::now();
    // Moving data with no start in force changes nothing, so nothing wakes.
    motion.data_speed(true, now);
    EXPECT_FALSE(woken()) << "moving data with no start";
    motion.written(Bytes{0x07});
    EXPECT_FALSE(woken()) << "a start";
    motion.written(Bytes{0x02, 0x2C, 0x01});
    EXPECT_FALSE(woken()) << "a speed";
    // The first moving data after the start lets the belt run, which is the change that wakes; the
    // same data again changes nothing.
    motion.data_speed(true, now);
    EXPECT_TRUE(woken()) << "moving data after the start";
    motion.data_speed(true, now);
    EXPECT_FALSE(woken()) << "moving data again";
    // The app's stop ends the start, which is a change; the stopping status that follows finds
    // nothing left to end.
    motion.written(Bytes{0x08, 0x01});
    EXPECT_TRUE(woken()) << "a stop";
    motion.machine_status(Kind::StoppedOrPausedByUser);
    EXPECT_FALSE(woken()) << "a stopping status after the stop";
    // After end, receive completes at once with nothing instead of waiting, so no timeout is
    // needed.
    motion.end();
    EXPECT_FALSE(test::run(motion.wakes().receive())) << "the connection ended";
}

// One step, its time given in milliseconds from zero.
struct Timed {
    int ms;
    Step step;
};
using Timeline = std::vector<Timed>;

// a is taken by value, so a copy of the left operand is extended and returned.
Timeline operator+(Timeline a, const Timeline& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// `count` reports of the step, `interval` ms apart from `from`.
Timeline every(int from, int interval, int count, Step step = Step::Moving) {
    Timeline reports;
    for (int n = 0; n < count; ++n) reports.push_back({from + n * interval, step});
    return reports;
}

// Target speeds `apart` ms apart from `from` (50: the avatar's Speed at 20 Hz), each answered with
// a data value `answer` ms after the app saw the write acknowledged, or not at all.
Timeline targets(int from, int count, int apart, std::optional<int> answer) {
    Timeline steps;
    for (int n = 0; n < count; ++n) {
        const int write = from + n * apart;
        steps.push_back({write, Step::Speed});
        if (answer) steps.push_back({write + *answer, Step::Moving});
    }
    return steps;
}

// The events in the order of their times; those of one time in the order given.
Timeline in_time(Timeline steps) {
    // Stable, so a write and a report at the same millisecond keep the order they were appended
    // in.
    std::stable_sort(steps.begin(), steps.end(), [](const Timed& a, const Timed& b) { return a.ms < b.ms; });
    return steps;
}

// The silence limit after the steps (milliseconds), with the floor and the ceiling as shipped:
// three of the longest gap between the data's arrivals in the last 20 s, standing or moving, but
// none across a Start; answers to the app's writes are arrivals like any other.
TEST(BeltMotion, TheSilenceLimitIsThreeOfTheLongestRecentGapWithinItsFloorAndCeiling) {
    const Timeline start = {{0, Step::Start}};
    // Worked limits: reports every 3.3 s give 3 × 3300 = 9900 ms; every 5 s would give 15 s and is
    // held to the 10 s ceiling, which is also the limit while no gap is known; every second gives
    // 3 × 1000 = 3 s, the floor.
    struct Case {
        const char* what;
        Timeline steps;
        std::chrono::milliseconds limit;
    };
    // The 20 s memory: reports at 1000, 4300 and 7600, then one each second from 8000; with 20 of
    // those the last comes at 27000, so the 3300 gap ending at 7600 is within 20 s and the limit
    // is 9900 ms; with 23 the last comes at 30000, that gap falls out, and the limit is 3 s.
    const Case cases[] = {
        {"no interval known yet", start + every(1000, 1000, 1), 10s},
        {"every second: the floor", start + every(1000, 1000, 4), 3s},
        {"the gap to the last report counts at once", start + every(1000, 1000, 2), 3s},
        {"a report up to 0.1 s late lengthens nothing", start + every(1000, 1000, 2) + every(3090, 1000, 2), 3s},
        {"every 3.3 s: three intervals", start + every(1000, 3300, 4), 9900ms},
        {"an extra report right after a change at the treadmill",
         start + every(1000, 3300, 2) + Timeline{{4340, Step::Moving}} + every(7600, 3300, 2) +
             Timeline{{10920, Step::Moving}},
         9900ms},
        {"every 5 s: the ceiling", start + every(1000, 5000, 3), 10s},
        {"a gap longer than the ceiling is no interval", start + every(1000, 1000, 3) + every(63000, 1000, 2), 3s},
        {"only a gap longer than the ceiling", start + every(1000, 60000, 2), 10s},
        {"repeats of a steady belt are reports too", start + every(1000, 1000, 1) + every(2000, 1000, 4, Step::Repeat),
         3s},
        {"the reports of the standing belt teach it before the walk's second report",
         every(0, 1000, 5, Step::Standing) + Timeline{{4500, Step::Start}, {5000, Step::Moving}}, 3s},
        {"no gap across a start's countdown without data",
         every(0, 1000, 5, Step::Standing) + Timeline{{4500, Step::Start}} + every(8500, 1000, 1), 3s},
        {"nor across a belt that spun down and stood without data between two walks",
         start + every(1000, 1000, 4) + Timeline{{4500, Step::Stop}, {5000, Step::Moving}, {13000, Step::Start}} +
             every(14000, 1000, 1),
         3s},
        {"every 3.3 s, then every second: the longer interval is remembered for 20 s",
         start + every(1000, 3300, 3) + every(8000, 1000, 20), 9900ms},
        {"and forgotten after it", start + every(1000, 3300, 3) + every(8000, 1000, 23), 3s},
        // Answers only split the treadmill's own gaps.
        {"a burst of answered targets keeps what was learnt before it",
         start + every(1000, 3300, 4) + targets(11000, 40, 50, 5), 9900ms},
        {"a burst at the first moment of a walk, the standing reports every 3.3 s known",
         in_time(every(0, 3300, 4, Step::Standing) + Timeline{{10000, Step::Start}} + targets(11000, 40, 50, 5) +
                 every(13200, 3300, 1)),
         9900ms},
        {"reports every second while the app writes every 0.6 s",
         in_time(start + every(1000, 1000, 20) + targets(1500, 33, 600, std::nullopt)), 3s},
        {"and while it writes every 0.5 s, each target answered",
         in_time(start + every(1000, 1000, 20) + targets(1500, 40, 500, 30)), 3s},
        {"reports every 0.25 s while the app writes every 0.55 s",
         in_time(start + every(1000, 250, 80) + targets(1100, 36, 550, std::nullopt)), 3s},
        {"with nothing else remembered, answers are arrivals like any other",
         start + every(1000, 1000, 1) + targets(2000, 18, 50, 30), 3s},
    };
    // Each case replays its steps on a fresh BeltMotion, with the setting at its default.
    for (const Case& c : cases) {
        BeltMotion motion;
        const Clock::time_point zero = Clock::now();
        for (const Timed& step : c.steps) apply(motion, step.step, zero + std::chrono::milliseconds(step.ms));
        EXPECT_EQ(motion.silence_limit(), c.limit) << c.what;
    }
    // The floor holds, also above the ceiling.
    BeltMotion motion;
    const Clock::time_point zero = Clock::now();
    for (const Timed& step : start + every(1000, 200, 3))
        apply(motion, step.step, zero + std::chrono::milliseconds(step.ms));
    // Reports every 200 ms give 3 × 200 = 600 ms: a 500 ms setting lets that stand, and a 20 s
    // setting raises it to 20 s even though the ceiling is 10 s.
    treadmill::silence_limit.set(500ms);
    EXPECT_EQ(motion.silence_limit(), 600ms);
    treadmill::silence_limit.set(20s);
    EXPECT_EQ(motion.silence_limit(), 20s);
    // Reset so the changed setting does not reach later tests; the checks above are EXPECTs, which
    // do not end the test early.
    treadmill::silence_limit.reset();
}

}  // namespace
}  // namespace quelmo::ftms
