// The running input loop, fed through the commands' operations and delivering to the virtual
// gamepad on the recording bus.
#include "game_input/input_loop.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "game_input/gamepad.hpp"
#include "game_input/settings.hpp"
#include "support/recording_gamepad_bus.hpp"
#include "support/run.hpp"

namespace quelmo::game_input {
namespace {

namespace bus = platform::gamepad_bus;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::run;

struct Cycle {
    Clock::time_point scheduled, started;
};
std::mutex g_cycles_mutex;
std::vector<Cycle> g_cycles;
void record_cycle(Clock::time_point scheduled, Clock::time_point started) {
    std::lock_guard lock(g_cycles_mutex);
    g_cycles.push_back({scheduled, started});
}
void clear_cycles() {
    std::lock_guard lock(g_cycles_mutex);
    g_cycles.clear();
}
std::vector<Cycle> cycles() {
    std::lock_guard lock(g_cycles_mutex);
    return g_cycles;
}

// The stick of a report record: (LX, LY).
std::pair<std::int16_t, std::int16_t> stick(const std::vector<std::uint8_t>& record) {
    return {static_cast<std::int16_t>(record[12] | record[13] << 8),
            static_cast<std::int16_t>(record[14] | record[15] << 8)};
}

class InputLoop : public ::testing::Test {
protected:
    std::shared_ptr<test::RecordingGamepadBus> port = std::make_shared<test::RecordingGamepadBus>();

    void SetUp() override {
        clear_cycles();
        set_cycle_observer(record_cycle);
        use_gamepad_bus(port);
        vigem_request_timeout.set(1s);
        run(set_input_mode(InputMode::XInput));
        ASSERT_EQ(run(virtual_gamepad_state()), VirtualGamepadState::PluggedIn);
    }
    void TearDown() override {
        set_cycle_observer(nullptr);
        run(stop_input_loop());
        run(set_autowalk(false));
        run(set_compensate_hmd_yaw(false));
        run(set_input_mode(InputMode::VRChatOSC));
        run(stop_virtual_gamepad());
        use_gamepad_bus(nullptr);
        vigem_request_timeout.reset();
        vigem_task_pause.reset();
        input_resend_interval.reset();
    }

    bool wait_stick(std::pair<std::int16_t, std::int16_t> wanted) const {
        const auto deadline = Clock::now() + 3s;
        for (;;) {
            for (const auto& s : sticks())
                if (s == wanted) return true;
            if (Clock::now() > deadline) return false;
            std::this_thread::sleep_for(5ms);
        }
    }
    std::vector<std::pair<std::int16_t, std::int16_t>> sticks() const {
        std::vector<std::pair<std::int16_t, std::int16_t>> out;
        for (const auto& r : port->requests())
            if (r.code == bus::kSubmitReport) out.push_back(stick(r.bytes));
        return out;
    }
};

TEST_F(InputLoop, DeliversChangesAndRepeatsOnlyAfterTheResendInterval) {
    input_resend_interval.set(300ms);
    run(set_treadmill_max_speed(6));
    run(set_treadmill_speed(3));
    start_input_loop();
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(sticks().empty());  // autowalk off: nothing at all

    run(set_autowalk(true));
    ASSERT_TRUE(port->wait_for(bus::kSubmitReport, 1));
    const auto first = Clock::now();
    ASSERT_TRUE(port->wait_for(bus::kSubmitReport, 2));
    EXPECT_GE(Clock::now() - first, 250ms);  // the same pair, once the interval has passed
    EXPECT_EQ(sticks()[0], (std::pair<std::int16_t, std::int16_t>{0, 16383}));
    EXPECT_EQ(sticks()[1], sticks()[0]);

    // Yaw lock: the headset turned 90 degrees from where it was centred.
    run(set_hmd_yaw(10));
    run(set_autowalk(true));
    run(set_compensate_hmd_yaw(true));
    run(set_hmd_yaw(100));
    EXPECT_TRUE(wait_stick({16383, 0}));

    // Off: the zero pair once, then nothing.
    run(set_autowalk(false));
    const std::size_t delivered = sticks().size();
    EXPECT_EQ(sticks().back(), (std::pair<std::int16_t, std::int16_t>{0, 0}));
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(sticks().size(), delivered);
}

TEST_F(InputLoop, ASlowDeliverySkipsTheMissedTicksAndStaysOnTheGrid) {
    port->delay_requests(bus::kSubmitReport, 40ms);
    vigem_task_pause.set(0ms);
    input_resend_interval.set(0ms);  // every cycle delivers
    run(set_treadmill_max_speed(6));
    run(set_treadmill_speed(3));
    run(set_autowalk(true));
    clear_cycles();
    start_input_loop();
    std::this_thread::sleep_for(1s);
    set_cycle_observer(nullptr);

    const std::vector<Cycle> seen = cycles();
    ASSERT_GE(seen.size(), 8u);
    for (std::size_t i = 1; i < seen.size(); ++i) {
        const auto step = seen[i].scheduled - seen[i - 1].scheduled;
        EXPECT_EQ(step % 16ms, Clock::duration::zero()) << "cycle " << i;
        // The 40 ms delivery covers two more ticks: they are skipped, not made up.
        EXPECT_GE(step, 48ms) << "cycle " << i;
        EXPECT_GE(seen[i].started, seen[i].scheduled);
        EXPECT_GE(seen[i].started - seen[i - 1].started, 16ms) << "cycle " << i;
    }
}

// With autowalk off after the zero pair the loop waits for a change instead of ticking; a speed
// change wakes it to no effect, autowalk wakes it to deliver, every time.
TEST_F(InputLoop, AParkedLoopDeliversAtOnceWhenAutowalkComesBack) {
    run(set_treadmill_max_speed(6));
    run(set_treadmill_speed(3));
    start_input_loop();
    std::this_thread::sleep_for(200ms);
    clear_cycles();
    run(set_treadmill_speed(4.5f));
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(sticks().empty());
    EXPECT_LE(cycles().size(), 1u) << "parked, not ticking";

    for (int round = 0; round < 2; ++round) {
        run(set_autowalk(true));
        EXPECT_TRUE(wait_stick({0, 24575})) << "round " << round;
        run(set_autowalk(false));
        EXPECT_EQ(sticks().back(), (std::pair<std::int16_t, std::int16_t>{0, 0}));
        std::this_thread::sleep_for(100ms);
    }
}

// A changed input runs a cycle at once, counted from the moment of the change, not at the next
// tick; between changes nothing ticks until an unchanged pair's repetition is due; with the yaw
// lock on, the cycles follow a 16 ms grid that starts at the change.
TEST_F(InputLoop, AChangeIsDeliveredAtOnceAndTheGridGoesOnFromIt) {
    run(set_treadmill_max_speed(6));
    run(set_treadmill_speed(3));
    run(set_autowalk(true));
    start_input_loop();
    ASSERT_TRUE(wait_stick({0, 16383}));
    clear_cycles();
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(cycles().empty()) << "asleep until the repetition, 2 s after the delivery";

    const auto changed = Clock::now();
    run(set_treadmill_speed(4.5f));
    ASSERT_TRUE(wait_stick({0, 24575}));
    ASSERT_EQ(cycles().size(), 1u);
    const Cycle woken = cycles()[0];
    EXPECT_GE(woken.scheduled, changed);
    EXPECT_LT(woken.started - woken.scheduled, 16ms) << "at once, not at the next tick";

    clear_cycles();
    run(set_hmd_yaw(0));
    run(set_compensate_hmd_yaw(true));
    std::this_thread::sleep_for(200ms);
    const std::vector<Cycle> locked = cycles();
    ASSERT_GE(locked.size(), 6u);
    for (std::size_t i = 1; i < locked.size(); ++i) {
        EXPECT_EQ((locked[i].scheduled - locked[0].scheduled) % 16ms, Clock::duration::zero()) << "cycle " << i;
        EXPECT_GE(locked[i].scheduled - locked[i - 1].scheduled, 16ms) << "cycle " << i;
    }
}

// However often an input changes (a slider dragged at the pointer's rate), cycles start at least
// 16 ms apart: a change that comes sooner waits for the last cycle's start plus 16 ms, so the
// pairs follow one 16 ms grid. After a quiet spell a change still goes at once. The rule is held
// on the cycles' scheduled starts; how late they really start on a busy machine is
// bench/input_loop.cpp's to measure.
TEST_F(InputLoop, ChangesFasterThanTheIntervalReachTheGameOnceACycleOnItsGrid) {
    vigem_task_pause.set(0ms);  // the pad's own pacing would hide the loop's
    run(set_treadmill_max_speed(6));
    run(set_treadmill_speed(1));
    run(set_autowalk(true));
    start_input_loop();
    ASSERT_TRUE(wait_stick({0, 5461}));

    for (int round = 0; round < 2; ++round) {
        std::this_thread::sleep_for(1s);
        clear_cycles();
        const std::size_t delivered = sticks().size();
        const auto changed = Clock::now();
        run(set_treadmill_speed(round % 2 == 0 ? 2.0f : 1.0f));
        ASSERT_TRUE(port->wait_for(bus::kSubmitReport, delivered + 1)) << "round " << round;
        ASSERT_EQ(cycles().size(), 1u) << "round " << round;
        EXPECT_GE(cycles()[0].scheduled, changed) << "a change after a quiet second goes at once, round " << round;
        EXPECT_LT(cycles()[0].started - changed, 16ms) << "not at the grid's next point, round " << round;
    }

    std::this_thread::sleep_for(1s);
    clear_cycles();
    const std::size_t delivered = sticks().size();
    const auto begin = Clock::now();
    for (int step = 1; Clock::now() - begin < 2s; ++step) {
        // Each step a speed the step before did not have: every cycle has a new pair to deliver.
        run(set_treadmill_speed(1.0f + static_cast<float>(step % 40) * 0.1f));
        std::this_thread::sleep_until(begin + step * 4ms);
    }
    std::this_thread::sleep_for(100ms);
    set_cycle_observer(nullptr);

    const std::vector<Cycle> seen = cycles();
    ASSERT_GE(seen.size(), 60u);
    // One pair a cycle; the last may have found the last change read by the cycle before.
    EXPECT_GE(sticks().size() - delivered + 1, seen.size());
    std::size_t too_soon = 0, off_grid = 0;
    for (std::size_t i = 1; i < seen.size(); ++i) {
        const auto step = seen[i].scheduled - seen[i - 1].scheduled;
        if (step < 16ms) ++too_soon;
        // The last cycle's start plus 16 ms, not plus how late it began. Only a stall of this
        // thread of more than 12 ms, after which the next change goes at once, starts a new grid.
        if (step != 16ms) ++off_grid;
    }
    EXPECT_EQ(too_soon, 0u) << "of " << seen.size() << " cycles";
    EXPECT_LE(off_grid, seen.size() / 20) << "cycles off the grid of the one before, of " << seen.size();
}

}  // namespace
}  // namespace quelmo::game_input
