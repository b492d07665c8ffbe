#pragma once
// What tells one connection's silence watch whether the belt may be running: the speed of the
// last Treadmill Data, a Start written in the last 10 s that no Stop or Reset followed, and when
// the data last arrived (repeats included, noted by the data stream itself). A change that makes
// the belt possibly running or surely standing wakes the watch; nothing else does, so a standing
// treadmill costs no wake-up. Thread-safe.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "core/channel.hpp"
#include "platform/ble/ble.hpp"

namespace quelmo::ftms {

/// How long a written Start counts as a belt that may be running, with no data showing it yet
/// (a countdown and a slow ramp).
inline constexpr std::chrono::seconds kStartMayRunFor{10};

class BeltMotion {
public:
    using Clock = std::chrono::steady_clock;

    /// The last Treadmill Data showed a speed above 0 or not.
    void data_speed(bool above_zero, Clock::time_point at);
    /// A control point message the treadmill acknowledged: a Start, a Stop, a Reset count.
    void written(std::span<const std::uint8_t> message, Clock::time_point at);

    struct MayRun {
        /// The moment the belt began to count as possibly running.
        Clock::time_point since;
        /// When it stops counting so unless something changes: the end of a Start's 10 s.
        std::optional<Clock::time_point> until;
    };
    /// Nothing while the belt cannot be running.
    std::optional<MayRun> may_run(Clock::time_point now) const;

    /// Noted by the Treadmill Data stream at every value, repeats included.
    const std::shared_ptr<ble::Arrivals>& data_arrivals() const { return arrivals_; }
    /// Wakes the watch at a change; closed when the connection ends.
    core::Channel<bool>& wakes() { return wakes_; }
    void end() { wakes_.close(); }

private:
    bool may_run_locked(Clock::time_point now) const;
    void wake() { wakes_.try_send(true); }

    mutable std::mutex mutex_;
    bool data_running_ = false;                       // guarded by mutex_
    std::optional<Clock::time_point> start_written_;  // guarded by mutex_
    std::optional<Clock::time_point> since_;          // guarded by mutex_
    const std::shared_ptr<ble::Arrivals> arrivals_ = std::make_shared<ble::Arrivals>();
    // One pending wake is enough: the watch looks at everything when it wakes.
    core::Channel<bool> wakes_{1};
};

}  // namespace quelmo::ftms
