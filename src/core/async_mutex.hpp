#pragma once
// A coroutine-aware mutex: waiters queue in arrival order (FIFO) and are resumed on their own
// executor, so a task that holds it across a co_await never blocks a worker thread.
// Thread-safe. Never hold a std::mutex across a co_await; hold this one.
#include <boost/asio/any_completion_handler.hpp>
#include <deque>
#include <mutex>

#include "core/runtime.hpp"

namespace quelmo::core {

class AsyncMutex {
public:
    class [[nodiscard]] Guard {
    public:
        Guard() = default;
        explicit Guard(AsyncMutex* owner) : owner_(owner) {}
        Guard(Guard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
        Guard& operator=(Guard&& other) noexcept;
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() { unlock(); }
        void unlock();
        bool owns_lock() const { return owner_ != nullptr; }

    private:
        AsyncMutex* owner_ = nullptr;
    };

    AsyncMutex() = default;
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    /// Waits for the lock; the guard releases it.
    Task<Guard> lock();
    /// Takes the lock only when nobody holds it and nobody waits.
    Guard try_lock();

private:
    void release();

    std::mutex state_mutex_;
    bool locked_ = false;
    struct Waiter {
        asio::any_io_executor executor;
        asio::any_completion_handler<void()> resume;
    };
    std::deque<Waiter> waiters_;
};

/// A value behind its own async mutex: the shape of every process-wide piece of state. The
/// value is reached only through a locked handle, so it cannot be read or written unlocked.
template <class T>
class Guarded {
public:
    /// The held lock and the way to the value; the lock goes with the handle.
    class [[nodiscard]] Locked {
    public:
        Locked(AsyncMutex::Guard guard, T& value) : guard_(std::move(guard)), value_(&value) {}
        T& operator*() const { return *value_; }
        T* operator->() const { return value_; }

    private:
        AsyncMutex::Guard guard_;
        T* value_;
    };

    Guarded() = default;
    explicit Guarded(T initial) : value_(std::move(initial)) {}

    /// Waits for the lock.
    Task<Locked> lock() {
        auto guard = co_await mutex_.lock();
        co_return Locked(std::move(guard), value_);
    }
    /// A copy of the value, taken under the lock.
    Task<T> load() {
        auto guard = co_await mutex_.lock();
        co_return value_;
    }
    /// Replaces the value under the lock.
    Task<void> store(T next) {
        auto guard = co_await mutex_.lock();
        value_ = std::move(next);
    }

private:
    AsyncMutex mutex_;
    T value_{};
};

}  // namespace quelmo::core
