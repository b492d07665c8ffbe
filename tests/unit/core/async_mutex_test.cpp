#include "core/async_mutex.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <string>
#include <vector>

namespace asio = boost::asio;
using quelmo::core::AsyncMutex;
using quelmo::core::Task;

namespace {

Task<void> wait_ms(int ms) {
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(ms));
    co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace

// One worker thread: a holder that awaits while holding the lock must not stall tasks that
// do not need the lock, and waiters must get the lock in arrival order.
TEST(AsyncMutex, HeldAcrossAwaitLetsOtherTasksRunAndServesWaitersInOrder) {
    asio::io_context io;  // run by this thread only
    AsyncMutex mutex;
    std::vector<std::string> trace;

    asio::co_spawn(
        io,
        [&]() -> Task<void> {
            auto guard = co_await mutex.lock();
            trace.push_back("holder locked");
            co_await wait_ms(50);
            trace.push_back("holder unlocks");
        },
        asio::detached);
    for (int i = 0; i < 3; ++i) {
        asio::co_spawn(
            io,
            [&, i]() -> Task<void> {
                co_await wait_ms(5 + i);  // arrive in order 0, 1, 2 while the holder waits
                auto guard = co_await mutex.lock();
                trace.push_back("waiter " + std::to_string(i));
            },
            asio::detached);
    }
    asio::co_spawn(
        io,
        [&]() -> Task<void> {
            co_await wait_ms(20);
            trace.push_back("free task ran");
        },
        asio::detached);
    io.run();

    const std::vector<std::string> expected = {"holder locked", "free task ran", "holder unlocks",
                                               "waiter 0",      "waiter 1",      "waiter 2"};
    EXPECT_EQ(trace, expected);
}

TEST(AsyncMutex, TryLockFailsWhileHeldAndSucceedsAfterRelease) {
    AsyncMutex mutex;
    auto first = mutex.try_lock();
    ASSERT_TRUE(first.owns_lock());
    EXPECT_FALSE(mutex.try_lock().owns_lock());
    first.unlock();
    EXPECT_TRUE(mutex.try_lock().owns_lock());
}
