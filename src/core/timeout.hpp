#pragma once
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>

#include "core/runtime.hpp"

namespace quelmo::core {

namespace detail {
template <class T>
Task<std::optional<T>> race_against_timer(Task<T> task, std::chrono::steady_clock::duration limit) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    auto outcome = co_await (std::move(task) || timer.async_wait(asio::use_awaitable));
    if (outcome.index() == 0) co_return std::optional<T>(std::move(std::get<0>(outcome)));
    co_return std::nullopt;
}
inline Task<bool> race_void_against_timer(Task<void> task, std::chrono::steady_clock::duration limit) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    auto outcome = co_await (std::move(task) || timer.async_wait(asio::use_awaitable));
    co_return outcome.index() == 0;
}
}  // namespace detail

/// Runs `task` until it ends or `limit` passes, whichever comes first; the loser is cancelled.
/// Nothing when the time ran out. The race runs on a strand of its own: Asio's cancellation
/// is not safe when the two sides run on different worker threads at once.
template <class T>
Task<std::optional<T>> with_timeout(Task<T> task, std::chrono::steady_clock::duration limit) {
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    auto race = detail::race_against_timer(std::move(task), limit);
    co_return co_await asio::co_spawn(strand, std::move(race), asio::use_awaitable);
}

/// The same for a task without a result: true when it ended in time.
inline Task<bool> with_timeout(Task<void> task, std::chrono::steady_clock::duration limit) {
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    auto race = detail::race_void_against_timer(std::move(task), limit);
    co_return co_await asio::co_spawn(strand, std::move(race), asio::use_awaitable);
}

}  // namespace quelmo::core
