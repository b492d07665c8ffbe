/*
 * Learns the report interval from arrivals. note measures the gap to the previous arrival, skips
 * gaps that span a noted Start or exceed the ceiling, and files the rest by the second they ended
 * in. longest takes the maximum of the slices still in memory.
 */
#include "treadmill/ftms/report_interval.hpp"

#include <algorithm>

namespace quelmo::ftms {

void ReportInterval::note(Clock::time_point at) {
    std::lock_guard lock(mutex_);
    const bool across_start = last_start_ && last_ && *last_start_ > *last_;
    if (last_ && !across_start && at - *last_ <= longest_interval_) {
        const std::int64_t number = slice_of(at);
        Slice& slice = slices_[static_cast<std::size_t>(number) % kSlices];
        // The index wraps every kSlices (21) seconds, so slice 25 and slice 4 share index 4. A
        // slot holding an older number is cleared before use.
        if (slice.number != number) slice = Slice{number, Clock::duration::zero()};
        slice.longest = std::max(slice.longest, at - *last_);
    }
    last_ = at;
}

void ReportInterval::started(Clock::time_point at) {
    std::lock_guard lock(mutex_);
    last_start_ = at;
}

ReportInterval::Clock::time_point ReportInterval::last() const {
    std::lock_guard lock(mutex_);
    return last_.value_or(Clock::time_point{});
}

ReportInterval::Clock::duration ReportInterval::longest() const {
    std::lock_guard lock(mutex_);
    if (!last_) return Clock::duration::zero();
    const std::int64_t newest = slice_of(*last_);
    Clock::duration longest{0};
    for (const Slice& slice : slices_)
        if (slice.number > newest - static_cast<std::int64_t>(kSlices)) longest = std::max(longest, slice.longest);
    return longest;
}

std::int64_t ReportInterval::slice_of(Clock::time_point at) { return at.time_since_epoch() / kSlice; }

}  // namespace quelmo::ftms
