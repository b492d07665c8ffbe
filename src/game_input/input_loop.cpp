#include "game_input/input_loop.hpp"

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/json_forms.hpp"
#include "core/log.hpp"
#include "core/task_group.hpp"
#include "game_input/gamepad.hpp"
#include "game_input/input_pair.hpp"
#include "game_input/values.hpp"
#include "osc/send.hpp"

namespace quelmo::game_input {
namespace {

namespace asio = core::asio;

constexpr std::string_view kTarget = "quelmo_lib::game_input";
constexpr auto kStopLimit = std::chrono::seconds(1);

std::atomic<CycleObserver> g_observer{nullptr};

core::TaskGroup& tasks() {
    static core::TaskGroup group;
    return group;
}

// One single-float message to the game; a failed send is the send's own to log.
core::Task<void> send_axis(const std::string& address, const std::string& axis, const std::string& value) {
    std::vector<osc::SupportedOscType> types{osc::SupportedOscType::FLOAT};
    std::vector<std::string> values{value};
    // Built first, not inside the co_await: GCC 12 destroys such temporaries twice.
    auto send = osc::osc_send_command(address, axis, std::move(types), std::move(values));
    (void)co_await std::move(send);
}

// Each value under its own lock, one after the other.
core::Task<PairInputs> read_pair_inputs() {
    PairInputs in;
    in.max_speed = co_await values::treadmill_max_speed().load();
    in.speed = co_await values::treadmill_speed().load();
    in.compensate_yaw = co_await values::compensate_hmd_yaw().load();
    if (in.compensate_yaw) in.yaw_age_ms = values::now_ms() - co_await values::hmd_yaw_updated_at().load();
    in.multiplier = co_await values::speed_multiplier().load();
    if (in.compensate_yaw) {
        in.yaw = co_await values::hmd_yaw().load();
        in.yaw_reference = co_await values::hmd_yaw_reference().load();
    }
    co_return in;
}

core::Task<void> input_cycle() {
    const bool autowalk = co_await values::autowalk_enabled().load();
    if (!autowalk) {
        co_await send_input(InputPair{}, false);
        co_return;
    }
    const PairInputs inputs = co_await read_pair_inputs();
    co_await send_input(compute_input_pair(inputs), false);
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
    asio::steady_timer timer(co_await asio::this_coro::executor);
    auto scheduled = std::chrono::steady_clock::now() + interval;
    for (;;) {
        timer.expires_at(scheduled);
        co_await timer.async_wait(asio::use_awaitable);
        if (CycleObserver observer = g_observer.load(std::memory_order_relaxed))
            observer(scheduled, std::chrono::steady_clock::now());
        co_await input_cycle();
        scheduled = next_grid_point(scheduled, interval);
    }
}

}  // namespace

void start_input_loop() { tasks().spawn(game_input_loop()); }

core::Task<void> stop_input_loop() { (void)co_await tasks().stop(kStopLimit); }

void set_cycle_observer(CycleObserver observer) { g_observer.store(observer); }

core::Task<void> send_input(InputPair pair, bool force) {
    // Held through the delivery, with autowalk tested under it: a cycle that saw autowalk on
    // cannot deliver its pair after the zero pair of switching it off.
    auto last = co_await values::last_input().lock();
    if (!force) {
        const bool autowalk = co_await values::autowalk_enabled().load();
        if (!autowalk) co_return;
        // Exact comparison: 0.0 equals -0.0.
        if (pair.vertical == last->vertical && pair.horizontal == last->horizontal) {
            const std::int64_t sent_at = co_await values::last_input_sent_at().load();
            if (values::now_ms() - sent_at < input_resend_interval.get().count()) co_return;
        }
    }
    *last = pair;
    co_await values::last_input_sent_at().store(values::now_ms());
    auto mode = co_await values::input_mode().lock();
    if (*mode == InputMode::VRChatOSC) {
        co_await send_vrchat_input(pair);
        co_return;
    }
    const VirtualGamepadState state = co_await virtual_gamepad_state();
    if (state == VirtualGamepadState::PluggedIn)
        (void)co_await send_vigem_request(VigemRequest{VigemRequest::Kind::Report, pair});
}

core::Task<void> send_vrchat_input(InputPair pair) {
    std::optional<std::string> address = co_await osc::vrchat_osc_address();
    if (!address) co_return;
    std::string vertical = core::display_f64(pair.vertical);
    std::string horizontal = core::display_f64(pair.horizontal);
    core::log::debug(kTarget, "Sending VRC input: vertical={}, horizontal={}, address=Some({})", vertical, horizontal,
                     core::debug_str(*address));
    // Named, not temporaries of the co_await expressions: GCC 12 destroys those twice.
    const std::string vertical_axis = "/input/Vertical";
    const std::string horizontal_axis = "/input/Horizontal";
    co_await send_axis(*address, vertical_axis, vertical);
    co_await send_axis(*address, horizontal_axis, horizontal);  // also when the first failed
}

}  // namespace quelmo::game_input
