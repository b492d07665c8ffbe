#include "game_input/input_loop.hpp"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <ctime>
#include <optional>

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

// The loop's own thread: each cycle wakes it alone, not the run time's workers.
const core::WorkerThread& loop_thread() {
    static const core::WorkerThread thread("input-loop");
    return thread;
}

// The loop sleeps on its own thread, which runs nothing else, in one futex wait on this word,
// with an absolute deadline or, parked, without one: a timer of the thread's io_context costs an
// epoll wait and two timerfd re-arms per cycle, a condition variable a futex wake besides, and a
// system call is dear beside a VR game. Every wake (a changed input) and the stop change the
// word; the stop always wakes the sleeper, a change only while `g_wake_needed` says so. The loop
// reads the word before it reads the inputs, so a change made meanwhile ends its next sleep at
// once and none is lost.
std::atomic<std::uint32_t> g_wakes{0};
static_assert(std::atomic<std::uint32_t>::is_always_lock_free && sizeof(g_wakes) == sizeof(std::uint32_t),
              "the futex word is the atomic's own 32 bits");
std::atomic<bool> g_stopping{false};
// False while the loop sleeps to a cycle no more than one interval after the last one began:
// that cycle reads every change made before it, and a change could not run one sooner, so it
// changes the word without a futex wake. Both sides use sequentially consistent order (the loop
// stores this, then reads the word; a change moves the word, then reads this), so a change the
// loop's read missed is one whose read saw this true, and it wakes the loop.
std::atomic<bool> g_wake_needed{true};
// When the last wake was asked for (steady clock, nanoseconds): a woken cycle counts from there.
std::atomic<std::int64_t> g_woken_at{0};

using Clock = std::chrono::steady_clock;

enum class Woken { Deadline, Change, Stop };

// The steady clock is CLOCK_MONOTONIC, the futex's own clock. No deadline: until woken. With
// `seen`, a change of the word from it ends the sleep; without, only the deadline and the stop
// do.
Woken sleep_until(std::optional<Clock::time_point> at, std::optional<std::uint32_t> seen) {
    timespec deadline{};
    if (at) {
        const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(at->time_since_epoch()).count();
        deadline = {static_cast<time_t>(since_epoch / 1'000'000'000), static_cast<long>(since_epoch % 1'000'000'000)};
    }
    for (;;) {
        if (g_stopping.load()) return Woken::Stop;
        const std::uint32_t word = g_wakes.load();
        if (seen && word != *seen) return Woken::Change;
        const long waited = ::syscall(SYS_futex, &g_wakes, FUTEX_WAIT_BITSET_PRIVATE, word, at ? &deadline : nullptr,
                                      nullptr, FUTEX_BITSET_MATCH_ANY);
        if (waited != 0 && errno == ETIMEDOUT) return Woken::Deadline;
        // A wake, a signal, or the word already changed: look again.
    }
}

// Moves the word, so a sleep about to begin does not begin, then wakes the sleeper: for the stop
// always, for a change while the loop asks for it.
enum class Signal { Change, Stop };
void signal_loop(Signal signal) {
    g_wakes.fetch_add(1);
    if (signal == Signal::Stop || g_wake_needed.load())
        ::syscall(SYS_futex, &g_wakes, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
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

// The first point of the grid through `scheduled` after it that is not before `not_before`, nor
// already past.
Clock::time_point next_grid_point(Clock::time_point scheduled, Clock::duration interval, Clock::time_point not_before) {
    auto next = scheduled + interval;
    const auto floor = std::max(not_before, Clock::now());
    if (floor > next) next += ((floor - next) / interval + 1) * interval;
    return next;
}

// When the next cycle has anything to do unless an input changes first (a change wakes the
// loop). With the yaw lock on, the pair follows the headset: every grid point. Otherwise only an
// unchanged pair's repetition is due, once the resend interval has passed since the last
// delivery (this cycle's, when its pair was new).
Clock::time_point next_cycle(Clock::time_point scheduled, const values::InputState& state, const InputPair& pair) {
    const Clock::duration interval = kInputLoopInterval;
    if (state.compensate_yaw) return next_grid_point(scheduled, interval, scheduled);
    const std::int64_t now = values::now_ms();
    const std::int64_t resend = input_resend_interval.get().count();
    const bool delivered = pair.vertical != state.last_input.vertical ||
                           pair.horizontal != state.last_input.horizontal || now - state.last_input_sent_at >= resend;
    // Held within the interval, so a wall clock that stepped back cannot put the repetition off.
    const std::int64_t left =
        std::clamp<std::int64_t>((delivered ? now : state.last_input_sent_at) + resend - now, 0, resend);
    return next_grid_point(scheduled, interval, Clock::now() + std::chrono::milliseconds(left));
}

core::Task<void> game_input_loop() {
    const Clock::duration interval = kInputLoopInterval;
    // The last cycle's start on its grid; the loop's own start counts as one.
    auto scheduled = Clock::now();
    std::optional<Clock::time_point> wake_at = scheduled + interval;
    std::uint32_t seen = g_wakes.load();
    for (;;) {
        const Clock::time_point spaced = scheduled + interval;
        const bool due_anyway = wake_at && *wake_at <= spaced;
        g_wake_needed.store(!due_anyway);
        const Woken woken = sleep_until(wake_at, due_anyway ? std::nullopt : std::optional(seen));
        if (woken == Woken::Stop) co_return;
        const auto started = Clock::now();
        if (woken == Woken::Change) {
            // Cycles start at least an interval apart, however often the inputs change (a
            // dragged slider moves the speed at the pointer's rate): a change too soon after the
            // last cycle waits for that cycle's start plus the interval, on its grid.
            if (started < spaced) {
                wake_at = spaced;
                continue;
            }
            // At once; the grid goes on from the moment of the change.
            const Clock::time_point asked{Clock::duration(g_woken_at.load())};
            scheduled = std::max(spaced, std::min(asked, started));
        } else {
            scheduled = *wake_at;
        }
        seen = g_wakes.load();
        if (CycleObserver observer = g_observer.load(std::memory_order_relaxed)) observer(scheduled, started);
        const values::InputState state = co_await values::input_state().load();
        if (idle(state)) {
            wake_at.reset();  // parked until a change
            continue;
        }
        const InputPair pair = state.autowalk ? compute_input_pair(pair_inputs(state)) : InputPair{};
        co_await send_input(pair, false);
        wake_at = next_cycle(scheduled, state, pair);
    }
}

}  // namespace

void start_input_loop() {
    g_stopping.store(false);
    tasks().spawn(game_input_loop(), loop_thread().executor());
}

void wake_input_loop() {
    g_woken_at.store(Clock::now().time_since_epoch().count());
    signal_loop(Signal::Change);
}

core::Task<void> stop_input_loop() {
    // A sleeping or parked loop sees the stop at once; a busy one through its task's cancellation.
    g_stopping.store(true);
    signal_loop(Signal::Stop);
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
