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

core::Task<void> take_down_silent(const Held& held) {
    const double seconds = std::chrono::duration<double>(treadmill::silence_limit.get()).count();
    core::log::warn(kTarget,
                    "The FTMS treadmill sent no data for {} s while its belt may be running; taking its link "
                    "down as lost",
                    core::display_f64(seconds));
    auto halt = halt_belt();
    (void)co_await core::with_timeout(std::move(halt), kHaltLimit);
    // A disconnect or another connection meanwhile is not this watch's to undo.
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
        const std::optional<BeltMotion::MayRun> may_run = motion.may_run(now);
        if (!may_run) {
            // No timer while the belt stands: only a change of the motion wakes the watch.
            const std::optional<bool> woken = co_await motion.wakes().receive();
            if (!woken) co_return;
            continue;
        }
        // From the later of the last data and the moment the belt began to count as running: a
        // treadmill that sends nothing while it stands is not lost the instant a start goes out.
        const Clock::time_point deadline =
            std::max(motion.data_arrivals()->last(), may_run->since) + treadmill::silence_limit.get();
        if (now >= deadline) {
            co_await take_down_silent(*held);
            co_return;
        }
        const Clock::time_point look_again = may_run->until ? std::min(deadline, *may_run->until) : deadline;
        auto wake = motion.wakes().receive();
        const std::optional<std::optional<bool>> woken = co_await core::with_timeout(std::move(wake), look_again - now);
        if (woken && !*woken) co_return;
    }
}

}  // namespace quelmo::ftms
