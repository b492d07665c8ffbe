#pragma once
// How often the treadmill sends Treadmill Data by itself while its belt moves, learnt from the
// arrival of every value (repeats included) for the silence watch's limit.
//
// The gap between two arrivals is one of its report intervals only when the belt moved at the
// earlier one (the data so far showed it moving under a Start of the app's), so the pause of a
// countdown or of a belt that stood is none; and only when neither arrival is an answer to the app:
// a treadmill may answer an acknowledged control point write with a value at once, and a burst of
// targets brings a burst of answers that says nothing of how often it reports by itself. Answers
// push nothing learnt out.
//
// Thread-safe. Noted where the values arrive (the D-Bus thread): the lock is held for a few
// comparisons only, and nobody is woken.
#include <array>
#include <chrono>
#include <mutex>
#include <optional>

#include "platform/ble/ble.hpp"

namespace quelmo::ftms {

/// A data value that arrives this close to an acknowledged control point write is taken for the
/// treadmill's answer to it. After: a treadmill answers within a connection interval or two
/// (7.5-100 ms). Before: it may send the value in the same connection event as the acknowledgement,
/// which then still has to pass BlueZ and the run time before the app sees it. Its own reports
/// come a second or more apart, so one taken for an answer costs only the gaps beside it.
inline constexpr std::chrono::milliseconds kAnswerWindow{300};

class ReportInterval final : public ble::Arrivals {
public:
    /// How many of the latest intervals are kept.
    static constexpr std::size_t kKept = 8;

    void note(Clock::time_point at) override;
    /// A control point write the treadmill acknowledged, when the app saw the acknowledgement.
    void written(Clock::time_point at);
    /// Whether the data so far shows the belt moving under a Start of the app's.
    void belt_moving(bool moving);

    /// The last arrival, an answer too; the clock's epoch while nothing has arrived.
    Clock::time_point last() const;
    /// The latest intervals, in no order; zero where none was learnt yet. The gap to the last
    /// arrival is among them unless a write seen acknowledged after it made that arrival an
    /// answer, which happens a moment after it came, well inside any silence limit.
    std::array<Clock::duration, kKept> recent() const;

private:
    void learn(Clock::duration gap);

    mutable std::mutex mutex_;
    // All guarded by mutex_.
    std::optional<Clock::time_point> last_;
    bool last_answers_ = false;
    std::optional<Clock::time_point> last_write_;
    bool moving_ = false;
    // The gap that ends at the last arrival, learnt at the next one: until then a write seen
    // acknowledged after it came may still make that arrival an answer.
    std::optional<Clock::duration> pending_;
    std::array<Clock::duration, kKept> gaps_{};
    std::size_t learnt_ = 0;
};

}  // namespace quelmo::ftms
