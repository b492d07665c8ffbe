#include "treadmill/ftms/report_interval.hpp"

namespace quelmo::ftms {

void ReportInterval::note(Clock::time_point at) {
    std::lock_guard lock(mutex_);
    // The arrival before this one is past being an answer by now: its write, had it one, was seen
    // acknowledged a moment after it came.
    if (pending_) learn(*pending_);
    pending_.reset();
    // Also a write seen acknowledged between the clock read of this arrival and now.
    const bool answers = last_write_ && at - *last_write_ <= kAnswerWindow && *last_write_ - at <= kAnswerWindow;
    if (last_ && moving_ && !last_answers_ && !answers) pending_ = at - *last_;
    last_ = at;
    last_answers_ = answers;
}

void ReportInterval::written(Clock::time_point at) {
    std::lock_guard lock(mutex_);
    last_write_ = at;
    if (last_ && at - *last_ <= kAnswerWindow) {
        last_answers_ = true;
        pending_.reset();
    }
}

void ReportInterval::belt_moving(bool moving) {
    std::lock_guard lock(mutex_);
    moving_ = moving;
}

ReportInterval::Clock::time_point ReportInterval::last() const {
    std::lock_guard lock(mutex_);
    return last_.value_or(Clock::time_point{});
}

std::array<ReportInterval::Clock::duration, ReportInterval::kKept> ReportInterval::recent() const {
    std::lock_guard lock(mutex_);
    std::array<Clock::duration, kKept> gaps = gaps_;
    // In the place of the oldest, as learning it will put it.
    if (pending_) gaps[learnt_ % kKept] = *pending_;
    return gaps;
}

void ReportInterval::learn(Clock::duration gap) { gaps_[learnt_++ % kKept] = gap; }

}  // namespace quelmo::ftms
