#include "core/channel.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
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
