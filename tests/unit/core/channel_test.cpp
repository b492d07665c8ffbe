#include "core/channel.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <future>
#include <thread>

#include "core/timeout.hpp"

namespace asio = boost::asio;
using quelmo::core::Channel;
using quelmo::core::Task;

// The one-slot channel of a readiness hand-shake: a value sent before the sender closes is
// still received; after that the receiver sees the end.
TEST(Channel, DeliversTheBufferedValueThenReportsClosed) {
    asio::io_context io;
    Channel<std::string> ready(io.get_executor(), 1);
    std::vector<std::optional<std::string>> seen;
    asio::co_spawn(
        io,
        [&]() -> Task<void> {
            EXPECT_TRUE(ready.try_send("CHARACTERISTIC_NOT_FOUND"));
            EXPECT_FALSE(ready.try_send("second"));  // one slot
            ready.close();
            seen.push_back(co_await ready.receive());
            seen.push_back(co_await ready.receive());
        },
        asio::detached);
    io.run();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::optional<std::string>("CHARACTERISTIC_NOT_FOUND"));
    EXPECT_EQ(seen[1], std::nullopt);
}

TEST(Channel, ReceiveCanBeRacedAgainstATimer) {
    asio::io_context io;
    Channel<int> values(io.get_executor(), 1);
    std::optional<std::optional<int>> first, second;
    asio::co_spawn(
        io,
        [&]() -> Task<void> {
            first = co_await quelmo::core::with_timeout(values.receive(), std::chrono::milliseconds(20));
            values.try_send(7);
            second = co_await quelmo::core::with_timeout(values.receive(), std::chrono::milliseconds(20));
        },
        asio::detached);
    io.run();
    EXPECT_FALSE(first.has_value());
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(*second, std::optional<int>(7));
}

// Sends from another thread race receives that keep timing out: nothing hangs, and what
// arrives arrives once and in order. (A value that lands exactly as the time runs out may go
// with the timeout; every other one is kept for the next receive.)
TEST(Channel, ReceivesRacedAgainstShortTimeoutsNeverHangOrReorder) {
    asio::io_context io;
    auto guard = asio::make_work_guard(io);
    std::vector<std::thread> workers;
    for (int i = 0; i < 2; ++i) workers.emplace_back([&io] { io.run(); });

    constexpr int kValues = 2000;
    Channel<int> values(io.get_executor(), 4);
    std::promise<std::vector<int>> received;
    asio::co_spawn(
        io,
        [&]() -> Task<void> {
            std::vector<int> seen;
            for (;;) {
                auto next = co_await quelmo::core::with_timeout(values.receive(), std::chrono::microseconds(50));
                if (!next) continue;
                if (!*next) break;  // closed and drained
                seen.push_back(**next);
            }
            received.set_value(std::move(seen));
        },
        asio::detached);
    std::thread producer([&values] {
        for (int i = 0; i < kValues; ++i)
            while (!values.try_send(i)) std::this_thread::yield();
        values.close();
    });
    auto future = received.get_future();
    const bool finished = future.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    producer.join();
    guard.reset();
    io.stop();
    for (auto& worker : workers) worker.join();
    ASSERT_TRUE(finished);
    const std::vector<int> seen = future.get();
    EXPECT_FALSE(seen.empty());
    for (std::size_t i = 1; i < seen.size(); ++i) ASSERT_LT(seen[i - 1], seen[i]);
}

// Senders that wait for room on a full channel: each receive lets the oldest one in, in the
// order they came; a send that times out leaves no value behind; a close tells the senders still
// waiting that their values were not taken, while the value already buffered is still received.
TEST(Channel, WaitingSendersAreServedInOrderAndLearnOfTheClose) {
    asio::io_context io;
    Channel<int> values(io.get_executor(), 1);
    std::vector<int> sent_results;        // 1 taken, 0 not
    std::optional<bool> timed_out{true};  // nothing once the time ran out
    std::vector<std::optional<int>> received;
    EXPECT_TRUE(values.try_send(0));
    auto sender = [&](int value) -> Task<void> { sent_results.push_back(co_await values.send(value) ? 1 : 0); };
    asio::co_spawn(io, sender(1), asio::detached);
    asio::co_spawn(io, sender(2), asio::detached);
    asio::co_spawn(
        io,
        [&]() -> Task<void> {
            // Full, with two senders before it: it times out, and its value never shows.
            timed_out = co_await quelmo::core::with_timeout(values.send(99), std::chrono::milliseconds(20));
            EXPECT_FALSE(values.try_send(98));  // the waiting senders keep their turn
            received.push_back(co_await values.receive());
            received.push_back(co_await values.receive());
            asio::co_spawn(io, sender(3), asio::detached);
            asio::co_spawn(io, sender(4), asio::detached);
            asio::steady_timer pause(io, std::chrono::milliseconds(10));
            co_await pause.async_wait(asio::use_awaitable);
            values.close();
            received.push_back(co_await values.receive());
            received.push_back(co_await values.receive());
        },
        asio::detached);
    io.run();
    EXPECT_EQ(timed_out, std::nullopt);
    const std::vector<std::optional<int>> expected{0, 1, 2, std::nullopt};
    EXPECT_EQ(received, expected);
    EXPECT_EQ(sent_results, (std::vector<int>{1, 1, 0, 0}));
}
