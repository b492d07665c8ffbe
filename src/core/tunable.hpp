#pragma once
// A module's named interval or limit that tests may change. The module reads it where it
// needs it; a test sets it before the code under test runs and resets it afterwards. Safe
// against concurrent readers (an atomic load). The one way to shorten a timing in tests.
//
//   inline core::Tunable<std::chrono::milliseconds> scan_limit{std::chrono::seconds(5)};
//   ... timer.expires_after(scan_limit.get());
#include <atomic>
#include <type_traits>

namespace quelmo::core {

template <class T>
class Tunable {
    static_assert(std::is_trivially_copyable_v<T>, "a tunable value is read atomically");

public:
    constexpr explicit Tunable(T initial) : initial_(initial), value_(initial) {}
    Tunable(const Tunable&) = delete;
    Tunable& operator=(const Tunable&) = delete;

    T get() const { return value_.load(std::memory_order_relaxed); }
    T initial() const { return initial_; }
    /// Tests only.
    void set(T value) { value_.store(value, std::memory_order_relaxed); }
    void reset() { value_.store(initial_, std::memory_order_relaxed); }

private:
    const T initial_;
    std::atomic<T> value_;
};

}  // namespace quelmo::core
