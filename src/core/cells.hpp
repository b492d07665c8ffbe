#pragma once
// Set-once cells. Values created on first use are function-local statics
// (`static Guarded<T>& x() { static Guarded<T> v; return v; }`), which C++ initialises
// exactly once even when threads race.
#include <atomic>
#include <mutex>
#include <optional>

namespace quelmo::core {

/// Filled at most once, read from any thread. Thread-safe.
template <class T>
class SetOnce {
public:
    /// False when the cell was already filled (the value is then dropped).
    bool set(T value) {
        std::lock_guard lock(mutex_);
        if (filled_.load(std::memory_order_relaxed)) return false;
        value_.emplace(std::move(value));
        filled_.store(true, std::memory_order_release);
        return true;
    }
    /// Null until filled.
    const T* get() const { return filled_.load(std::memory_order_acquire) ? &*value_ : nullptr; }

private:
    std::mutex mutex_;
    std::atomic<bool> filled_{false};
    std::optional<T> value_;
};

}  // namespace quelmo::core
