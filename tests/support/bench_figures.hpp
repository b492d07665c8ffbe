#pragma once
// Figures the benchmarks print: spreads of samples and CPU clocks.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace quelmo::test::bench {

struct Spread {
    double median = 0;
    double p99 = 0;
    double max = 0;
};

/// Sorts the samples; zeros for none.
inline Spread spread(std::vector<double>& samples) {
    if (samples.empty()) return {};
    std::sort(samples.begin(), samples.end());
    auto at = [&](double p) {
        const auto index = static_cast<std::size_t>(p * static_cast<double>(samples.size() - 1) + 0.5);
        return samples[std::min(index, samples.size() - 1)];
    };
    return {at(0.5), at(0.99), samples.back()};
}

inline double clock_seconds(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

/// CPU time of the whole process.
inline double process_cpu_seconds() { return clock_seconds(CLOCK_PROCESS_CPUTIME_ID); }
/// CPU time of one thread (pthread_getcpuclockid).
inline double thread_cpu_seconds(clockid_t clock) { return clock_seconds(clock); }

/// One figure beside the most it may be, on a line of its own that starts with "target", so a
/// reader (or a script) finds every goal of a run and whether it held.
inline void print_target(const char* figure, double value, double at_most, const char* unit) {
    std::printf("target %-34s %10.3f %-6s <= %8.3f %-6s %s\n", figure, value, unit, at_most, unit,
                value <= at_most ? "met" : "MISSED");
}

inline void print_floor(const char* figure, double value, double at_least, const char* unit) {
    std::printf("target %-34s %10.3f %-6s >= %8.3f %-6s %s\n", figure, value, unit, at_least, unit,
                value >= at_least ? "met" : "MISSED");
}

}  // namespace quelmo::test::bench
