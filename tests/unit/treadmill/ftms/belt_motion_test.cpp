#include "treadmill/ftms/belt_motion.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "core/timeout.hpp"
#include "support/run.hpp"

namespace quelmo::ftms {
namespace {

using namespace std::chrono_literals;
using Clock = BeltMotion::Clock;
using Bytes = std::vector<std::uint8_t>;

enum class Step { Standing, Running, Start, Stop, Reset, Pause, Speed };

struct Event {
    int second;
    Step step;
};

void apply(BeltMotion& motion, const Event& event, Clock::time_point zero) {
    const Clock::time_point at = zero + std::chrono::seconds(event.second);
    switch (event.step) {
        case Step::Standing: return motion.data_speed(false, at);
        case Step::Running: return motion.data_speed(true, at);
        case Step::Start: return motion.written(Bytes{0x07}, at);
        case Step::Stop: return motion.written(Bytes{0x08, 0x01}, at);
        case Step::Reset: return motion.written(Bytes{0x01}, at);
        case Step::Pause: return motion.written(Bytes{0x08, 0x02}, at);
        case Step::Speed: return motion.written(Bytes{0x02, 0x2C, 0x01}, at);
    }
}

// Whether the belt may run at `asked` (seconds), since when and until when.
TEST(BeltMotion, TheBeltMayRunWhileTheDataShowsASpeedOrForTenSecondsAfterAStart) {
    struct Case {
        const char* what;
        std::vector<Event> events;
        int asked;
        std::optional<int> since;  // nothing: it cannot run
        std::optional<int> until;
    };
    const Case cases[] = {
        {"nothing yet", {}, 5, std::nullopt, std::nullopt},
        {"standing data", {{1, Step::Standing}}, 5, std::nullopt, std::nullopt},
        {"running data", {{1, Step::Running}}, 100, 1, std::nullopt},
        {"a start", {{2, Step::Start}}, 5, 2, 12},
        {"a start ten seconds ago", {{2, Step::Start}}, 12, std::nullopt, std::nullopt},
        {"a start then a stop", {{2, Step::Start}, {3, Step::Stop}}, 5, std::nullopt, std::nullopt},
        {"a start then a reset", {{2, Step::Start}, {3, Step::Reset}}, 5, std::nullopt, std::nullopt},
        {"a pause or a speed ends no start", {{2, Step::Start}, {3, Step::Pause}, {4, Step::Speed}}, 5, 2, 12},
        {"a second start holds the first's moment and its own ten seconds",
         {{2, Step::Start}, {8, Step::Start}},
         15,
         2,
         18},
        {"a belt still running after the stop",
         {{2, Step::Start}, {4, Step::Running}, {6, Step::Stop}},
         30,
         2,
         std::nullopt},
        {"a belt seen standing after the stop",
         {{2, Step::Running}, {6, Step::Stop}, {7, Step::Standing}},
         8,
         std::nullopt,
         std::nullopt},
        {"a start after the belt stood counts from the start",
         {{1, Step::Running}, {2, Step::Standing}, {20, Step::Start}},
         21,
         20,
         30},
    };
    for (const Case& c : cases) {
        BeltMotion motion;
        const Clock::time_point zero = Clock::now();
        for (const Event& event : c.events) apply(motion, event, zero);
        const auto may_run = motion.may_run(zero + std::chrono::seconds(c.asked));
        ASSERT_EQ(may_run.has_value(), c.since.has_value()) << c.what;
        if (!may_run) continue;
        EXPECT_EQ(may_run->since, zero + std::chrono::seconds(*c.since)) << c.what;
        ASSERT_EQ(may_run->until.has_value(), c.until.has_value()) << c.what;
        if (c.until) {
            EXPECT_EQ(*may_run->until, zero + std::chrono::seconds(*c.until)) << c.what;
        }
    }
}

// The watch of a standing treadmill sleeps: only a change of what says the belt may run wakes it.
TEST(BeltMotion, OnlyAChangeWakesTheWatch) {
    BeltMotion motion;
    const auto woken = [&motion] {
        return test::run([](BeltMotion& m) -> core::Task<bool> {
            auto wake = m.wakes().receive();
            co_return (co_await core::with_timeout(std::move(wake), 50ms)).has_value();
        }(motion));
    };
    const Clock::time_point now = Clock::now();
    motion.data_speed(false, now);
    EXPECT_FALSE(woken()) << "standing data as before";
    motion.written(Bytes{0x02, 0x2C, 0x01}, now);
    EXPECT_FALSE(woken()) << "a speed";
    motion.data_speed(true, now);
    EXPECT_TRUE(woken()) << "running data";
    motion.data_speed(true, now);
    EXPECT_FALSE(woken()) << "running data again";
    motion.written(Bytes{0x07}, now);
    EXPECT_TRUE(woken()) << "a start";
    motion.written(Bytes{0x08, 0x01}, now);
    EXPECT_TRUE(woken()) << "a stop";
    motion.end();
    EXPECT_FALSE(test::run(motion.wakes().receive())) << "the connection ended";
}

}  // namespace
}  // namespace quelmo::ftms
