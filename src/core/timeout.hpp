#pragma once
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <memory>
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

// The cancellation a race forwards, and whether the race has ended; touched only on its strand.
struct RaceCancel {
    asio::cancellation_signal signal;
    bool ended = false;
};

// Runs `race` on `strand`. A cancellation of the awaiting task is handed on through the strand
// and only while the race still runs: Asio's own forwarding of a co_spawn awaited with
// use_awaitable can fire into a race that has just ended, which crashed at exit.
template <class Outcome>
Task<Outcome> run_on_strand(asio::strand<asio::any_io_executor> strand, Task<Outcome> race) {
    auto initiate = [](auto handler, asio::strand<asio::any_io_executor> where, Task<Outcome> job) {
        auto cancel = std::make_shared<RaceCancel>();
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) {
            slot.assign([where, cancel](asio::cancellation_type type) {
                asio::post(where, [cancel, type] {
                    if (!cancel->ended) cancel->signal.emit(type);
                });
            });
        }
        auto home = asio::get_associated_executor(handler, executor());
        auto finish = [handler = std::move(handler), home, cancel](std::exception_ptr error, Outcome outcome) mutable {
            cancel->ended = true;
            asio::post(home, [handler = std::move(handler), error, outcome = std::move(outcome)]() mutable {
                std::move(handler)(error, std::move(outcome));
            });
        };
        asio::co_spawn(where, std::move(job), asio::bind_cancellation_slot(cancel->signal.slot(), std::move(finish)));
    };
    // Named, not a temporary of the co_await expression (docs/architecture.md, co_await temporaries).
    auto operation = asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, Outcome)>(
        initiate, asio::use_awaitable, std::move(strand), std::move(race));
    co_return co_await std::move(operation);
}
}  // namespace detail

/// Runs `task` until it ends or `limit` passes, whichever comes first; the loser is cancelled.
/// Nothing when the time ran out. The race runs on a strand of its own: Asio's cancellation
/// is not safe when the two sides run on different worker threads at once.
template <class T>
Task<std::optional<T>> with_timeout(Task<T> task, std::chrono::steady_clock::duration limit) {
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    auto race = detail::race_against_timer(std::move(task), limit);
    auto running = detail::run_on_strand(std::move(strand), std::move(race));
    co_return co_await std::move(running);
}

/// The same for a task without a result: true when it ended in time.
inline Task<bool> with_timeout(Task<void> task, std::chrono::steady_clock::duration limit) {
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    auto race = detail::race_void_against_timer(std::move(task), limit);
    auto running = detail::run_on_strand(std::move(strand), std::move(race));
    co_return co_await std::move(running);
}

}  // namespace quelmo::core
