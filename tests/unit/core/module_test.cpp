// Module start and stop, and the task group a module's stop cancels.
#include "core/module.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <thread>

#include "core/blocking.hpp"
#include "core/channel.hpp"
#include "core/task_group.hpp"
#include "core/timeout.hpp"
#include "support/log_lines.hpp"
#include "support/run.hpp"

namespace {

using namespace std::chrono_literals;
using quelmo::core::Module;
using quelmo::core::Task;
using quelmo::core::TaskGroup;
using quelmo::test::run;

// Counts ended tasks: each task's local Count raises it in its destructor, which runs whether the
// coroutine finishes or is torn down after cancellation.
std::atomic<int> g_ended{0};

// Each shape of waiting a module task does: a timer, a channel, a timed race, blocking work.
Task<void> sleeps() {
    struct Count {
        ~Count() { ++g_ended; }
    } count;
    co_await quelmo::core::sleep_for(1h);
}
Task<void> receives(std::shared_ptr<quelmo::core::Channel<int>> channel) {
    struct Count {
        ~Count() { ++g_ended; }
    } count;
    // Nothing is ever sent on the channel, so this waits on receive until cancelled.
    for (;;) (void)co_await channel->receive();
}
Task<void> races() {
    struct Count {
        ~Count() { ++g_ended; }
    } count;
    (void)co_await quelmo::core::with_timeout(quelmo::core::sleep_for(1h), 1h);
}
Task<void> blocks() {
    struct Count {
        ~Count() { ++g_ended; }
    } count;
    // The 20 ms sleep runs as blocking work outside the coroutine, and the stop must still end
    // this endless loop.
    for (;;) co_await quelmo::core::run_blocking([] { std::this_thread::sleep_for(20ms); });
}

TEST(TaskGroup, StopCancelsEveryKindOfWaitAndWaitsForTheEnd) {
    TaskGroup group;
    g_ended = 0;
    auto channel = std::make_shared<quelmo::core::Channel<int>>(1);
    for (int round = 0; round < 20; ++round) {
        group.spawn(sleeps());
        group.spawn(receives(channel));
        group.spawn(races());
        group.spawn(blocks());
    }
    // Gives all 80 tasks time to reach their waits before the stop.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(group.size(), 80u);
    // stop returns true only if every task ended within 2 s, and by then all 80 Count destructors
    // must have run.
    EXPECT_TRUE(run(group.stop(2s)));
    EXPECT_EQ(group.size(), 0u);
    EXPECT_EQ(g_ended.load(), 80);
    // The group can be used again.
    group.spawn(sleeps());
    EXPECT_TRUE(run(group.stop(2s)));
}

// Swallows the cancellation and goes on waiting for about a second.
Task<void> ignores_cancellation() {
    // Each pass catches the cancellation error and clears the cancellation state, so the next
    // sleep starts again; 50 passes of 20 ms each.
    for (int i = 0; i < 50; ++i) {
        try {
            co_await quelmo::core::sleep_for(20ms);
        } catch (...) {}
        co_await boost::asio::this_coro::reset_cancellation_state();
    }
}

TEST(TaskGroup, AStopThatDoesNotEndInTimeSaysSo) {
    TaskGroup group;
    group.spawn(ignores_cancellation());
    // The stop gives up after 100 ms and returns false, and the unfinished task still counts in
    // size.
    EXPECT_FALSE(run(group.stop(100ms)));
    EXPECT_EQ(group.size(), 1u);
}

// Records the order of start and stop calls; note takes the mutex, so each push is serialised.
std::vector<std::string> g_order;
std::mutex g_order_mutex;
void note(std::string what) {
    std::lock_guard lock(g_order_mutex);
    g_order.push_back(std::move(what));
}

Task<void> start_a() {
    note("start a");
    co_return;
}
Task<void> start_b() {
    co_await quelmo::core::sleep_for(10ms);
    note("start b");
}
Task<void> stop_a() {
    note("stop a");
    co_return;
}
Task<void> stop_hangs() {
    note("stop hangs");
    co_await quelmo::core::sleep_for(1h);
}
Task<void> stop_c() {
    note("stop c");
    co_return;
}

TEST(Modules, StartInOrderStopInReverseAndAHangingStopIsAbandoned) {
    quelmo::test::LogLines logs;
    g_order.clear();
    // Module c has no start, and b's stop hangs with a 200 ms stop_limit.
    const std::vector<Module> modules = {
        {.name = "a", .start = start_a, .stop = stop_a},
        {.name = "b", .start = start_b, .stop = stop_hangs, .stop_limit = 200ms},
        {.name = "c", .stop = stop_c},
    };
    run(quelmo::core::start_modules(modules));
    // start_b sleeps before noting, yet still comes after start a, so starts are awaited one at a
    // time, and c contributes nothing.
    EXPECT_EQ(g_order, (std::vector<std::string>{"start a", "start b"}));
    g_order.clear();
    const auto begun = std::chrono::steady_clock::now();
    run(quelmo::core::stop_modules(modules));
    const auto took = std::chrono::steady_clock::now() - begun;
    // Stops run in reverse order: c, then b's hanging stop, abandoned at its limit, then a still
    // runs.
    EXPECT_EQ(g_order, (std::vector<std::string>{"stop c", "stop hangs", "stop a"}));
    // The elapsed time is at least b's 200 ms limit and far below the hour its stop would sleep.
    EXPECT_GE(took, 200ms);
    EXPECT_LT(took, 2s);
    // Abandoning a stop is logged as a warning under the module's name with its limit in
    // milliseconds.
    EXPECT_TRUE(logs.saw("[quelmo_lib][WARN] Module b did not stop within 200 ms; going on without it"));
}

}  // namespace
