#include "treadmill/ftms/silence_watch.hpp"

#include <algorithm>

#include "core/json_forms.hpp"
#include "core/log.hpp"
#include "core/timeout.hpp"
#include "treadmill/ftms/connection.hpp"
#include "treadmill/ftms/identifiers.hpp"
#include "treadmill/ftms/procedures.hpp"
#include "treadmill/link.hpp"

namespace quelmo::ftms {
namespace {

using Clock = std::chrono::steady_clock;

// A silent treadmill may not take the stop either; the link goes down after this at the latest.
constexpr std::chrono::milliseconds kHaltLimit{1000};

core::Task<void> take_down_silent(Held& held, Clock::duration limit) {
    {
        auto slot = co_await device_slot().lock();
        // A disconnect or another connection meanwhile is not this watch's to undo.
        if (!slot->holds(held)) co_return;
        // Before the halt: the treadmill answers it with a stop status, which must not reach the
        // UI as a stop at the treadmill ahead of the lost link.
        held.session.lost_to_silence = true;
    }
    const double seconds = std::chrono::duration<double>(limit).count();
    core::log::warn(kTarget,
                    "The FTMS treadmill sent no data for {} s while its belt may be running; taking its link "
                    "down as lost",
                    core::display_f64(seconds));
    auto halt = halt_belt();
    (void)co_await core::with_timeout(std::move(halt), kHaltLimit);
    if (!co_await device_slot().holds(held)) co_return;
    co_await disconnect_ftms();
}

}  // namespace

core::Task<void> silence_watch_task(std::shared_ptr<Held> held) {
    BeltMotion& motion = held->session.motion;
    for (;;) {
        const bool current = co_await device_slot().holds(*held);
        if (!current) co_return;
        const Clock::time_point now = Clock::now();
        const std::optional<Clock::time_point> since = motion.may_run_since();
        if (!since) {
            // No timer while the belt stands: only a change of the motion wakes the watch.
            const std::optional<bool> woken = co_await motion.wakes().receive();
            if (!woken) co_return;
            continue;
        }
        // From the later of the last arrival and the moment the watch armed.
        const Clock::duration limit = motion.silence_limit();
        const Clock::time_point deadline = std::max(motion.last_data(), *since) + limit;
        if (now >= deadline) {
            co_await take_down_silent(*held, limit);
            co_return;
        }
        // Arrivals wake nobody, and one may shorten the limit (a longer gap leaves the memory with
        // it); but a deadline it brings is no earlier than the floor from now, so look again by then.
        const Clock::time_point look_again = std::min(deadline, now + treadmill::silence_limit.get());
        auto wake = motion.wakes().receive();
        const std::optional<std::optional<bool>> woken = co_await core::with_timeout(std::move(wake), look_again - now);
        if (woken && !*woken) co_return;
    }
}

}  // namespace quelmo::ftms
