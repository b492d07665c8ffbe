#include "core/channel.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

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
    asio::co_spawn(io, [&]() -> Task<void> {
        EXPECT_TRUE(ready.try_send("CHARACTERISTIC_NOT_FOUND"));
        EXPECT_FALSE(ready.try_send("second"));  // one slot
        ready.close();
        seen.push_back(co_await ready.receive());
        seen.push_back(co_await ready.receive());
    }, asio::detached);
    io.run();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::optional<std::string>("CHARACTERISTIC_NOT_FOUND"));
    EXPECT_EQ(seen[1], std::nullopt);
}

TEST(Channel, ReceiveCanBeRacedAgainstATimer) {
    asio::io_context io;
    Channel<int> values(io.get_executor(), 1);
    std::optional<std::optional<int>> first, second;
    asio::co_spawn(io, [&]() -> Task<void> {
        first = co_await quelmo::core::with_timeout(values.receive(), std::chrono::milliseconds(20));
        values.try_send(7);
        second = co_await quelmo::core::with_timeout(values.receive(), std::chrono::milliseconds(20));
    }, asio::detached);
    io.run();
    EXPECT_FALSE(first.has_value());
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(*second, std::optional<int>(7));
}
