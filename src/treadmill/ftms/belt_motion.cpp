#include "treadmill/ftms/belt_motion.hpp"

#include <algorithm>

#include "treadmill/ftms/control_point.hpp"
#include "treadmill/link.hpp"

namespace quelmo::ftms {
namespace {

// The interval is rounded down to this: a report up to 0.1 s late (a connection interval or two)
// does not lengthen it, and the limit reads as three of the treadmill's own intervals.
constexpr std::chrono::milliseconds kIntervalGrain{100};

bool is_start(std::span<const std::uint8_t> message) { return message.size() == 1 && message[0] == kOpStartOrResume; }

bool ends_start(std::span<const std::uint8_t> message) {
    if (message.empty()) return false;
    if (message[0] == kOpReset) return true;
    return message.size() == 2 && message[0] == kOpStopOrPause &&
           (message[1] == kStopParameter || message[1] == kPauseParameter);
}

bool stops_belt(MachineStatusKind kind) {
    switch (kind) {
        case MachineStatusKind::Reset:
        case MachineStatusKind::StoppedOrPausedByUser:
        case MachineStatusKind::StoppedBySafetyKey:
        case MachineStatusKind::SpinDownStatus:
        case MachineStatusKind::ControlPermissionLost: return true;
        default: return false;
    }
}

}  // namespace

void BeltMotion::data_speed(bool above_zero, Clock::time_point at) {
    {
        std::lock_guard lock(mutex_);
        if (above_zero) {
            if (!start_in_force_ || running_since_) return;
            running_since_ = at;
        } else {
            if (!running_since_) return;
            running_since_.reset();
        }
    }
    wake();
}

void BeltMotion::written(std::span<const std::uint8_t> message, Clock::time_point at) {
    if (is_start(message)) {
        interval_->started(at);
        // Arms nothing yet: the belt counts as running once data after the start shows it.
        std::lock_guard lock(mutex_);
        start_in_force_ = true;
    } else if (ends_start(message)) {
        end_start();
    }
}

void BeltMotion::machine_status(MachineStatusKind kind) {
    if (stops_belt(kind)) end_start();
}

void BeltMotion::end_start() {
    {
        std::lock_guard lock(mutex_);
        start_in_force_ = false;
        if (!running_since_) return;
        running_since_.reset();
    }
    wake();
}

std::optional<BeltMotion::Clock::time_point> BeltMotion::may_run_since() const {
    std::lock_guard lock(mutex_);
    return running_since_;
}

BeltMotion::Clock::duration BeltMotion::silence_limit() const {
    const Clock::duration floor = treadmill::silence_limit.get();
    const Clock::duration longest = interval_->longest();
    // No interval known yet (at the connection's first report, or at the first report of a walk
    // after the treadmill sent nothing for a while): it may be as long as any.
    Clock::duration three_intervals = kSilenceLimitCeiling;
    if (longest > Clock::duration::zero()) three_intervals = 3 * (longest / kIntervalGrain) * kIntervalGrain;
    return std::max(floor, std::min<Clock::duration>(three_intervals, kSilenceLimitCeiling));
}

}  // namespace quelmo::ftms
