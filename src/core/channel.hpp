#pragma once
// Channels between tasks. Capacity 1 gives the one-slot channel. Values sent before `close`
// are still received; after them `receive` gives nothing. A receive can be raced against a
// timer (with_timeout): a cancelled receive leaves the channel usable and hands a value it was
// given back to the channel; only a value that lands at the very moment the time runs out may go
// with the timeout. Thread-safe.
#include <algorithm>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "core/runtime.hpp"

namespace quelmo::core {

template <class T>
class Channel {
public:
    Channel(const asio::any_io_executor& /*ex*/, std::size_t capacity) : state_(std::make_shared<State>(capacity)) {}
    explicit Channel(std::size_t capacity) : state_(std::make_shared<State>(capacity)) {}
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;
    ~Channel() { close(); }

    /// Sends when there is room or a receiver waits; false when full or closed.
    bool try_send(T value) { return offer(value); }

    /// Waits for room; false when the channel was closed.
    Task<bool> send(T value) {
        for (;;) {
            if (!is_open()) co_return false;
            if (offer(value)) co_return true;
            co_await sleep_for(std::chrono::milliseconds(1));
        }
    }

    /// The next value, or nothing once the channel is closed and drained.
    Task<std::optional<T>> receive() {
        auto state = state_;
        auto waiter = std::make_shared<Waiter>(co_await asio::this_coro::executor);
        {
            std::lock_guard lock(state->mutex);
            if (!state->buffer.empty()) {
                std::optional<T> value(std::move(state->buffer.front()));
                state->buffer.pop_front();
                co_return value;
            }
            if (state->closed) co_return std::nullopt;
            state->receivers.push_back(waiter);
        }
        // The waiter's timer is the wake-up: a sender fills the waiter and cancels the timer. A
        // timer wait is what the run time knows how to cancel, so a receive raced against a
        // timeout ends cleanly. The wait starts under the lock, so a sender that came first is
        // seen here and one that comes later finds the wait to cancel.
        // Named, not a temporary of the co_await expression (docs/architecture.md, co_await temporaries).
        asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;
        auto start_wait = [state, waiter, cancellation](auto handler) {
            auto ex = asio::get_associated_executor(handler);
            std::lock_guard lock(state->mutex);
            if (waiter->done) {
                asio::post(ex, [h = std::move(handler)]() mutable { std::move(h)(); });
                return;
            }
            // A wake and a cancellation both end the wait; the state says which it was.
            auto slot = asio::get_associated_cancellation_slot(handler);
            waiter->timer.async_wait(asio::bind_cancellation_slot(
                slot, asio::bind_executor(
                          ex, [h = std::move(handler)](boost::system::error_code) mutable { std::move(h)(); })));
            // A cancellation that came before the wait was in place found nothing to cancel.
            if (cancellation.cancelled() != asio::cancellation_type::none) waiter->timer.cancel();
        };
        try {
            co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(start_wait, asio::use_awaitable);
        } catch (...) {
            // Cancelled before the wait began: leave no waiter behind to swallow a value.
            give_back(*state, waiter);
            throw;
        }
        if (cancellation.cancelled() != asio::cancellation_type::none) {
            give_back(*state, waiter);
            co_return std::nullopt;
        }
        std::lock_guard lock(state->mutex);
        if (!waiter->done) {
            std::erase(state->receivers, waiter);
            co_return std::nullopt;
        }
        co_return std::move(waiter->value);
    }

    void close() {
        std::deque<std::shared_ptr<Waiter>> waiting;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->closed) return;
            state_->closed = true;
            // Values still buffered stay receivable; only idle receivers learn of the end.
            if (state_->buffer.empty()) waiting.swap(state_->receivers);
            for (auto& waiter : waiting) {
                waiter->done = true;
                wake(waiter);
            }
        }
    }

    bool is_open() const {
        std::lock_guard lock(state_->mutex);
        return !state_->closed;
    }

private:
    struct Waiter {
        explicit Waiter(const asio::any_io_executor& ex) : timer(ex, asio::steady_timer::time_point::max()) {}
        asio::steady_timer timer;
        bool done = false;
        std::optional<T> value;
    };
    struct State {
        explicit State(std::size_t cap) : capacity(cap == 0 ? 1 : cap) {}
        mutable std::mutex mutex;
        std::size_t capacity;
        bool closed = false;
        std::deque<T> buffer;
        std::deque<std::shared_ptr<Waiter>> receivers;
    };

    // A receive that ends without taking its value: the waiter leaves the queue, and a value
    // already handed to it goes back to the front for the next receive.
    static void give_back(State& state, const std::shared_ptr<Waiter>& waiter) {
        std::lock_guard lock(state.mutex);
        if (!waiter->done) {
            std::erase(state.receivers, waiter);
        } else if (waiter->value) {
            state.buffer.push_front(std::move(*waiter->value));
            waiter->value.reset();
        }
    }

    // Called with the state lock held, after the waiter was marked done.
    static void wake(const std::shared_ptr<Waiter>& waiter) { waiter->timer.cancel(); }

    bool offer(T& value) {
        std::unique_lock lock(state_->mutex);
        if (state_->closed) return false;
        if (!state_->receivers.empty()) {
            auto waiter = std::move(state_->receivers.front());
            state_->receivers.pop_front();
            waiter->value.emplace(std::move(value));
            waiter->done = true;
            wake(waiter);
            return true;
        }
        if (state_->buffer.size() >= state_->capacity) return false;
        state_->buffer.push_back(std::move(value));
        return true;
    }

    std::shared_ptr<State> state_;
};

}  // namespace quelmo::core
