#include "treadmill/ftms/belt_motion.hpp"

#include "treadmill/ftms/control_point.hpp"

namespace quelmo::ftms {
namespace {

bool is_start(std::span<const std::uint8_t> message) { return message.size() == 1 && message[0] == kOpStartOrResume; }

bool ends_start(std::span<const std::uint8_t> message) {
    if (message.empty()) return false;
    if (message[0] == kOpReset) return true;
    return message.size() == 2 && message[0] == kOpStopOrPause && message[1] == kStopParameter;
}

}  // namespace

bool BeltMotion::may_run_locked(Clock::time_point now) const {
    return data_running_ || (start_written_ && now < *start_written_ + kStartMayRunFor);
}

void BeltMotion::data_speed(bool above_zero, Clock::time_point at) {
    {
        std::lock_guard lock(mutex_);
        if (above_zero == data_running_) return;
        if (above_zero && !may_run_locked(at)) since_ = at;
        data_running_ = above_zero;
    }
    wake();
}

void BeltMotion::written(std::span<const std::uint8_t> message, Clock::time_point at) {
    {
        std::lock_guard lock(mutex_);
        if (is_start(message)) {
            if (!may_run_locked(at)) since_ = at;
            start_written_ = at;
        } else if (ends_start(message)) {
            start_written_.reset();
        } else {
            return;
        }
    }
    wake();
}

std::optional<BeltMotion::MayRun> BeltMotion::may_run(Clock::time_point now) const {
    std::lock_guard lock(mutex_);
    if (!may_run_locked(now)) return std::nullopt;
    MayRun may_run{since_.value_or(now), std::nullopt};
    if (!data_running_) may_run.until = *start_written_ + kStartMayRunFor;
    return may_run;
}

}  // namespace quelmo::ftms
