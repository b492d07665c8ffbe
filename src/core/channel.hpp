#pragma once
// Channels between tasks, over Asio's concurrent channel so that a receive can be raced
// against a timer and cancelled. Capacity 1 gives the one-slot channel.
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>

#include "core/runtime.hpp"

namespace quelmo::core {

template <class T>
class Channel {
public:
    Channel(const asio::any_io_executor& ex, std::size_t capacity) : channel_(ex, capacity) {}
    explicit Channel(std::size_t capacity) : Channel(executor(), capacity) {}

    /// Waits for room; false when the channel was closed.
    Task<bool> send(T value) {
        boost::system::error_code ec;
        co_await channel_.async_send(ec, std::move(value),
                                     asio::redirect_error(asio::use_awaitable, ec));
        co_return !ec;
    }
    /// Sends only when there is room now.
    bool try_send(T value) { return channel_.try_send(boost::system::error_code{}, std::move(value)); }
    /// The next value, or nothing once the channel is closed.
    Task<std::optional<T>> receive() {
        boost::system::error_code ec;
        T value = co_await channel_.async_receive(asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return std::nullopt;
        co_return std::optional<T>(std::move(value));
    }
    void close() { channel_.close(); }
    bool is_open() const { return channel_.is_open(); }

private:
    asio::experimental::concurrent_channel<void(boost::system::error_code, T)> channel_;
};

}  // namespace quelmo::core
