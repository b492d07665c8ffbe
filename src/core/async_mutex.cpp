/*
 * Implements the mutex as a locked flag and a waiter queue guarded by a thread mutex. Release
 * hands the lock straight to the oldest waiter, so the flag stays set while anyone waits.
 */
#include "core/async_mutex.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quelmo::core {

AsyncMutex::Guard& AsyncMutex::Guard::operator=(Guard&& other) noexcept {
    if (this != &other) {
        // Releases whatever this guard held before taking over the other guard's lock; the
        // self-check stops a guard from releasing its own lock.
        unlock();
        owner_ = std::exchange(other.owner_, nullptr);
    }
    return *this;
}

void AsyncMutex::Guard::unlock() {
    // Nulls the owner before releasing, so a later unlock or the destructor does nothing.
    if (owner_ != nullptr) std::exchange(owner_, nullptr)->release();
}

AsyncMutex::Guard AsyncMutex::try_lock() {
    std::lock_guard lock(state_mutex_);
    if (locked_) return Guard();
    locked_ = true;
    return Guard(this);
}

Task<AsyncMutex::Guard> AsyncMutex::lock() {
    if (Guard fast = try_lock(); fast.owns_lock()) co_return fast;
    // On the slow path the coroutine suspends and its handler joins the queue under the state
    // mutex, unless the lock came free in the meantime.
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [this](auto handler) {
            std::unique_lock lock(state_mutex_);
            if (!locked_) {
                // Released between the fast path and here: take it and resume at once.
                locked_ = true;
                lock.unlock();
                auto ex = asio::get_associated_executor(handler);
                asio::post(ex, std::move(handler));
                return;
            }
            auto ex = asio::get_associated_executor(handler);
            waiters_.push_back({ex, std::move(handler)});
        },
        asio::use_awaitable);
    // Reached only once the lock belongs to this task, whether taken in the initiation or handed
    // over by release.
    co_return Guard(this);
}

void AsyncMutex::release() {
    std::unique_lock lock(state_mutex_);
    if (waiters_.empty()) {
        locked_ = false;
        return;
    }
    // Hand the lock straight to the oldest waiter; it stays locked meanwhile.
    auto next = std::move(waiters_.front());
    waiters_.pop_front();
    lock.unlock();
    asio::post(next.executor, [resume = std::move(next.resume)]() mutable { std::move(resume)(); });
}

}  // namespace quelmo::core
