#include "game_input/input_loop.hpp"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <ctime>

#include "core/channel.hpp"
#include "core/json_forms.hpp"
#include "core/log.hpp"
#include "core/task_group.hpp"
#include "core/worker_thread.hpp"
#include "game_input/gamepad.hpp"
#include "game_input/input_pair.hpp"
#include "game_input/values.hpp"
#include "osc/send.hpp"

namespace quelmo::game_input {
namespace {

constexpr std::string_view kTarget = "quelmo_lib::game_input";
constexpr auto kStopLimit = std::chrono::seconds(1);

std::atomic<CycleObserver> g_observer{nullptr};

core::TaskGroup& tasks() {
    static core::TaskGroup group;
    return group;
}

// Wakes a parked loop. One slot: a wake that comes while the loop runs is kept for its next
// look, so none is lost between the loop's read and its wait.
core::Channel<bool>& wake_signal() {
    static core::Channel<bool> signal{1};
    return signal;
}

// The loop's own thread: each cycle wakes it alone, not the run time's workers.
const core::WorkerThread& loop_thread() {
    static const core::WorkerThread thread;
    return thread;
}

// The sleep to the next grid point. The loop's thread runs nothing else, so the loop sleeps on
// it in one futex wait with an absolute deadline: a timer of the thread's io_context costs an
// epoll wait and two timerfd re-arms per cycle, a condition variable a futex wake besides, and a
// system call is dear beside a VR game. The stop changes the word and wakes the sleeper.
std::atomic<std::uint32_t> g_stopping{0};
static_assert(std::atomic<std::uint32_t>::is_always_lock_free && sizeof(g_stopping) == sizeof(std::uint32_t),
              "the futex word is the atomic's own 32 bits");

// False when the loop is stopping. The steady clock is CLOCK_MONOTONIC, the futex's own clock.
bool sleep_until(std::chrono::steady_clock::time_point at) {
    const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
    const timespec deadline{static_cast<time_t>(since_epoch / 1'000'000'000),
                            static_cast<long>(since_epoch % 1'000'000'000)};
    while (g_stopping.load() == 0) {
        const long woken = ::syscall(SYS_futex, &g_stopping, FUTEX_WAIT_BITSET_PRIVATE, 0u, &deadline, nullptr,
                                     FUTEX_BITSET_MATCH_ANY);
        if (woken != 0 && errno == ETIMEDOUT) return true;
        // A wake, a signal, or the word already changed: look again.
    }
    return false;
}

void set_stopping(bool stopping) {
    g_stopping.store(stopping ? 1 : 0);
    if (stopping) ::syscall(SYS_futex, &g_stopping, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

PairInputs pair_inputs(const values::InputState& state) {
    PairInputs in;
    in.speed = state.speed;
    in.max_speed = state.max_speed;
    in.multiplier = state.multiplier;
    in.compensate_yaw = state.compensate_yaw;
    if (in.compensate_yaw) in.yaw_age_ms = values::now_ms() - state.yaw_updated_at;
    in.yaw = state.yaw;
    in.yaw_reference = state.yaw_reference;
    return in;
}

// Nothing to do until autowalk, the speed or the mode changes: autowalk is off and the zero pair
// was the last one delivered.
bool idle(const values::InputState& state) {
    return !state.autowalk && state.last_input.vertical == 0.0 && state.last_input.horizontal == 0.0;
}

// The first grid point after `scheduled` that is not already past.
std::chrono::steady_clock::time_point next_grid_point(std::chrono::steady_clock::time_point scheduled,
                                                      std::chrono::steady_clock::duration interval) {
    auto next = scheduled + interval;
    const auto now = std::chrono::steady_clock::now();
    if (now > next) next += ((now - next) / interval + 1) * interval;
    return next;
}

core::Task<void> game_input_loop() {
    const std::chrono::steady_clock::duration interval = kInputLoopInterval;
    auto scheduled = std::chrono::steady_clock::now() + interval;
    for (;;) {
        if (!sleep_until(scheduled)) co_return;
        if (CycleObserver observer = g_observer.load(std::memory_order_relaxed))
            observer(scheduled, std::chrono::steady_clock::now());
        const values::InputState state = co_await values::input_state().load();
        if (idle(state)) {
            // Parked; nothing (not even the cancellation of the stop) is lost meanwhile.
            const std::optional<bool> woken = co_await wake_signal().receive();
            if (!woken) co_return;
        } else if (!state.autowalk) {
            co_await send_input(InputPair{}, false);
        } else {
            co_await send_input(compute_input_pair(pair_inputs(state)), false);
        }
        scheduled = next_grid_point(scheduled, interval);
    }
}

}  // namespace

void start_input_loop() {
    set_stopping(false);
    tasks().spawn(game_input_loop(), loop_thread().executor());
}

void wake_input_loop() { (void)wake_signal().try_send(true); }

core::Task<void> stop_input_loop() {
    // A sleeping loop sees the stop at once; a parked or busy one through its task's cancellation.
    set_stopping(true);
    (void)co_await tasks().stop(kStopLimit);
}

void set_cycle_observer(CycleObserver observer) { g_observer.store(observer); }

core::Task<void> send_input(InputPair pair, bool force) {
    // One lock, held through the delivery, with autowalk tested under it: a cycle that saw
    // autowalk on cannot deliver its pair after the zero pair of switching it off, and a mode
    // change waits for the delivery under way.
    auto state = co_await values::input_state().lock();
    const std::int64_t now = values::now_ms();
    if (!force) {
        if (!state->autowalk) co_return;
        // Exact comparison: 0.0 equals -0.0.
        const InputPair& last = state->last_input;
        if (pair.vertical == last.vertical && pair.horizontal == last.horizontal &&
            now - state->last_input_sent_at < input_resend_interval.get().count())
            co_return;
    }
    state->last_input = pair;
    state->last_input_sent_at = now;
    if (state->mode == InputMode::VRChatOSC) {
        co_await send_vrchat_input(pair);
        co_return;
    }
    const VirtualGamepadState pad = co_await virtual_gamepad_state();
    if (pad == VirtualGamepadState::PluggedIn)
        (void)co_await send_vigem_request(VigemRequest{VigemRequest::Kind::Report, pair});
}

core::Task<void> send_vrchat_input(InputPair pair) {
    // Read once for both axes.
    const std::optional<osc::Endpoint> to = co_await osc::vrchat_osc_endpoint();
    if (!to) co_return;
    if (core::log::enabled(core::log::Level::Debug)) {
        core::log::debug(kTarget, "Sending VRC input: vertical={}, horizontal={}, address=Some({})",
                         core::display_f64(pair.vertical), core::display_f64(pair.horizontal),
                         core::debug_str(*co_await osc::vrchat_osc_address()));
    }
    const osc::OscArgument vertical[] = {static_cast<float>(pair.vertical)};
    const osc::OscArgument horizontal[] = {static_cast<float>(pair.horizontal)};
    (void)co_await osc::send(*to, "/input/Vertical", vertical);
    (void)co_await osc::send(*to, "/input/Horizontal", horizontal);  // also when the first failed
}

}  // namespace quelmo::game_input
