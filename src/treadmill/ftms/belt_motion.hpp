#pragma once
// What one connection's silence watch goes by: whether the belt may be running, since when, and
// how long the treadmill may then send no Treadmill Data.
//
// The belt may be running while the last Treadmill Data showed a speed above 0 and came while a
// Start of the app's was in force: acknowledged, and no acknowledged Stop, Pause or Reset, and
// no stopping Machine Status, after it. A Start alone counts for nothing (a countdown sends no
// data; the UI gives up a start that never shows), nor does the speed from before a stop, or the
// spin-down data after it: only data after a new Start. A Pause ends the Start as a Stop does:
// the belt stands, only a new Start (Start or Resume) moves it again, and a treadmill may send
// nothing while paused. A connection starts with no Start in force. A belt started at the
// treadmill's own button needs no watch: the UI stops a belt it sees running that it did not start.
//
// A change of whether the belt may be running wakes the watch; nothing else does, so a standing
// treadmill costs no wake-up. The arrivals of the data (repeats included) are noted by the data
// stream itself. Thread-safe.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "core/channel.hpp"
#include "platform/ble/ble.hpp"
#include "treadmill/ftms/models.hpp"
#include "treadmill/ftms/report_interval.hpp"

namespace quelmo::ftms {

/// The longest the treadmill's report interval can make its silence limit.
inline constexpr std::chrono::seconds kSilenceLimitCeiling{10};

class BeltMotion {
public:
    using Clock = std::chrono::steady_clock;

    /// A Treadmill Data report showed a speed above 0 or not.
    void data_speed(bool above_zero, Clock::time_point at);
    /// A control point message the treadmill acknowledged, at the moment the app saw the
    /// acknowledgement: a Start, a Stop, a Pause, a Reset count for the belt, and no report
    /// interval is learnt across a Start.
    void written(std::span<const std::uint8_t> message, Clock::time_point at = Clock::now());
    /// A Machine Status from the treadmill: a stopping one (Reset, stopped or paused by the user,
    /// safety key, spin-down, control lost) ends the Start in force.
    void machine_status(MachineStatusKind kind);

    /// Since when the belt may be running; nothing while it cannot be.
    std::optional<Clock::time_point> may_run_since() const;
    /// How long the treadmill may send no data while its belt may run: three of its report
    /// intervals, at least treadmill::silence_limit, at most kSilenceLimitCeiling (unless the
    /// floor is higher); the ceiling while no interval is known. The interval is the longest gap
    /// of the recent data (ReportInterval), rounded down to 0.1 s so that a report a connection
    /// interval late does not lengthen it.
    Clock::duration silence_limit() const;
    /// When the last data arrived, repeats included; the clock's epoch while none has.
    Clock::time_point last_data() const { return interval_->last(); }

    /// Noted by the Treadmill Data stream at every value, repeats included.
    std::shared_ptr<ble::Arrivals> data_arrivals() const { return interval_; }
    /// Wakes the watch at a change; closed when the connection ends.
    core::Channel<bool>& wakes() { return wakes_; }
    void end() { wakes_.close(); }

private:
    void end_start();
    void wake() { wakes_.try_send(true); }

    mutable std::mutex mutex_;
    bool start_in_force_ = false;                     // guarded by mutex_
    std::optional<Clock::time_point> running_since_;  // guarded by mutex_
    // Shared with the data stream, which may note an arrival as the connection ends.
    const std::shared_ptr<ReportInterval> interval_ = std::make_shared<ReportInterval>(kSilenceLimitCeiling);
    // One pending wake is enough: the watch looks at everything when it wakes.
    core::Channel<bool> wakes_{1};
};

}  // namespace quelmo::ftms
