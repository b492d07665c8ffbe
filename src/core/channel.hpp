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

    /// Waits for room; false when the channel was closed. Waiting senders are served in the
    /// order they came, each woken by the receive that makes room for it. Can be raced against a
    /// timer: a cancelled send leaves nothing behind, unless its value was taken at that moment.
    Task<bool> send(T value) {
        auto state = state_;
        auto waiter = std::make_shared<SendWaiter>(co_await asio::this_coro::executor);
        {
            std::lock_guard lock(state->mutex);
            if (state->closed) co_return false;
            if (offer_locked(*state, value)) co_return true;
            waiter->value.emplace(std::move(value));
            state->senders.push_back(waiter);
        }
        bool woken = false;
        try {
            woken = co_await wait_for_wake(state, waiter);
        } catch (...) {
            // Cancelled before the wait began: the value is not left to be taken later.
            std::lock_guard lock(state->mutex);
            std::erase(state->senders, waiter);
            throw;
        }
        std::lock_guard lock(state->mutex);
        if (!woken || !waiter->done) {
            std::erase(state->senders, waiter);
            co_return waiter->done && waiter->accepted;
        }
        co_return waiter->accepted;
    }

    /// The next value, or nothing once the channel is closed and drained.
    Task<std::optional<T>> receive() {
        auto state = state_;
        auto waiter = std::make_shared<Waiter>(co_await asio::this_coro::executor);
        {
            std::lock_guard lock(state->mutex);
            if (!state->buffer.empty()) co_return take_locked(*state);
            if (state->closed) co_return std::nullopt;
            state->receivers.push_back(waiter);
        }
        bool woken = false;
        try {
            woken = co_await wait_for_wake(state, waiter);
        } catch (...) {
            // Cancelled before the wait began: leave no waiter behind to swallow a value.
            give_back(*state, waiter);
            throw;
        }
        if (!woken) {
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
            // Waiting senders learn that their values were not taken.
            for (auto& sender : std::exchange(state_->senders, {})) {
                sender->done = true;
                wake(sender);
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
    struct SendWaiter {
        explicit SendWaiter(const asio::any_io_executor& ex) : timer(ex, asio::steady_timer::time_point::max()) {}
        asio::steady_timer timer;
        bool done = false;
        bool accepted = false;
        std::optional<T> value;
    };
    struct State {
        explicit State(std::size_t cap) : capacity(cap == 0 ? 1 : cap) {}
        mutable std::mutex mutex;
        std::size_t capacity;
        bool closed = false;
        std::deque<T> buffer;
        std::deque<std::shared_ptr<Waiter>> receivers;
        std::deque<std::shared_ptr<SendWaiter>> senders;
    };

    // Waits until the waiter's timer is cancelled: woken (true) or the awaiting task cancelled
    // (false; it throws when cancelled before the wait began). The waiter's timer is the wake-up: the other side fills the waiter and cancels
    // the timer. A timer wait is what the run time knows how to cancel, so a wait raced against
    // a timeout ends cleanly. The wait starts under the lock, so a wake that came first is seen
    // here and one that comes later finds the wait to cancel.
    template <class W>
    static Task<bool> wait_for_wake(std::shared_ptr<State> state, std::shared_ptr<W> waiter) {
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
        co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(start_wait, asio::use_awaitable);
        co_return cancellation.cancelled() == asio::cancellation_type::none;
    }

    // The oldest buffered value; a waiting sender's value takes the room it leaves.
    static std::optional<T> take_locked(State& state) {
        std::optional<T> value(std::move(state.buffer.front()));
        state.buffer.pop_front();
        if (!state.senders.empty() && state.buffer.size() < state.capacity) {
            auto sender = std::move(state.senders.front());
            state.senders.pop_front();
            state.buffer.push_back(std::move(*sender->value));
            sender->value.reset();
            sender->accepted = true;
            sender->done = true;
            wake(sender);
        }
        return value;
    }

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
    template <class W>
    static void wake(const std::shared_ptr<W>& waiter) {
        waiter->timer.cancel();
    }

    bool offer(T& value) {
        std::lock_guard lock(state_->mutex);
        if (state_->closed) return false;
        return offer_locked(*state_, value);
    }

    // Hands the value to the oldest waiting receiver, or buffers it when there is room.
    static bool offer_locked(State& state, T& value) {
        if (!state.receivers.empty()) {
            auto waiter = std::move(state.receivers.front());
            state.receivers.pop_front();
            waiter->value.emplace(std::move(value));
            waiter->done = true;
            wake(waiter);
            return true;
        }
        // Senders that wait come first: a newer value never overtakes them.
        if (!state.senders.empty() || state.buffer.size() >= state.capacity) return false;
        state.buffer.push_back(std::move(value));
        return true;
    }

    std::shared_ptr<State> state_;
};

/// Returns once `holds()` answers true, asking again at each value `wakes` gives: a waiter for a
/// state that needs no timer of its own. A wake left from an earlier change is only one more
/// question; a closed channel ends the wait, as nothing will wake it again.
inline Task<void> wait_until(Task<bool> (*holds)(), Channel<bool>& wakes) {
    for (;;) {
        // Named first: GCC 12 mishandles a co_await in a loop's condition.
        const bool held = co_await holds();
        if (held) co_return;
        const std::optional<bool> woken = co_await wakes.receive();
        if (!woken) co_return;
    }
}

}  // namespace quelmo::core
