#pragma once
// How often the treadmill sends Treadmill Data by itself, learnt from the arrival of every value
// (repeats included) for the silence watch's limit.
//
// Every gap between two arrivals is learnt, the belt standing or moving, except one in which the
// app saw a Start acknowledged: that gap may hold a countdown or a belt that stood silent, no
// report interval. The interval is the longest gap among those that ended in the last
// kIntervalMemory of data. A treadmill may also answer a control point write with a value at
// once; such answers are only extra arrivals, which split a gap of its own and never lengthen one,
// so while one of its own intervals is in the memory no burst of answers moves the longest gap
// either way. Nothing tells answers apart by their closeness to the app's writes: while the app
// writes every half second, that would take every report for an answer and learn nothing. With
// nothing else in the memory (a treadmill silent while standing, at a walk's first seconds),
// answers count as its reports and may make the limit too short: the error is then a stop.
//
// Thread-safe. Noted where the values arrive (the D-Bus thread): the lock is held for a few
// comparisons only, and nobody is woken.
#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

#include "platform/ble/ble.hpp"

namespace quelmo::ftms {

/// How far back the learnt gaps reach, counted from the last arrival. Long enough to keep one
/// whole interval of a treadmill that reports every 3.3 s (slower ones get the ceiling anyway)
/// through the writes around a start and a burst of answered targets that splits the next two.
inline constexpr std::chrono::seconds kIntervalMemory{20};

class ReportInterval final : public ble::Arrivals {
public:
    /// Gaps longer than this are no report interval (the pause of a belt that stood) and are not
    /// learnt.
    explicit ReportInterval(Clock::duration longest_interval) : longest_interval_(longest_interval) {}

    void note(Clock::time_point at) override;
    /// A Start the treadmill acknowledged, when the app saw the acknowledgement.
    void started(Clock::time_point at);

    /// The last arrival, an answer too; the clock's epoch while nothing has arrived.
    Clock::time_point last() const;
    /// The longest gap that ended in the kIntervalMemory before the last arrival, the gap to the
    /// last arrival included; zero while none is learnt.
    Clock::duration longest() const;

private:
    // The memory in slices of a second: the longest gap that ended in each, by slice number.
    static constexpr Clock::duration kSlice = std::chrono::seconds(1);
    static constexpr std::size_t kSlices = kIntervalMemory / kSlice + 1;
    struct Slice {
        std::int64_t number = -1;
        Clock::duration longest{0};
    };
    static std::int64_t slice_of(Clock::time_point at);

    const Clock::duration longest_interval_;
    mutable std::mutex mutex_;
    // All guarded by mutex_.
    std::optional<Clock::time_point> last_;
    std::optional<Clock::time_point> last_start_;
    std::array<Slice, kSlices> slices_{};
};

}  // namespace quelmo::ftms
