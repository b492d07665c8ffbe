/*
 * Keeps a process-wide set of WayOut values under way, each value used as a bit mask.
 */
#include "core/way_out.hpp"

#include <atomic>

namespace quelmo::core {
namespace {

// One bit per way out under way.
std::atomic<std::uint8_t>& ways_under_way() {
    static std::atomic<std::uint8_t> ways{0};
    return ways;
}

}  // namespace

void begin_way_out(WayOut way) { ways_under_way().fetch_or(static_cast<std::uint8_t>(way)); }

void end_way_out(WayOut way) {
    // Exit is never cleared, so once begun, only_stops stays true for the rest of the process.
    if (way == WayOut::Exit) return;
    ways_under_way().fetch_and(static_cast<std::uint8_t>(~static_cast<std::uint8_t>(way)));
}

bool only_stops() { return ways_under_way().load() != 0; }

}  // namespace quelmo::core
