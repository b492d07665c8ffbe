#include "game_input/settings.hpp"

#include <cmath>

#include "core/async_mutex.hpp"
#include "game_input/gamepad.hpp"
#include "game_input/input_loop.hpp"
#include "game_input/values.hpp"

namespace quelmo::game_input {
namespace {

// Mode changes one at a time, in the order they came.
core::AsyncMutex& mode_changes() {
    static core::AsyncMutex mutex;
    return mutex;
}

}  // namespace

core::Task<void> set_treadmill_speed(float speed) { co_await values::treadmill_speed().store(speed); }

core::Task<void> set_treadmill_max_speed(float speed) { co_await values::treadmill_max_speed().store(speed); }

core::Task<void> set_autowalk(bool enabled) {
    co_await values::autowalk_enabled().store(enabled);
    if (enabled) {
        co_await center_hmd_yaw();
    } else {
        co_await send_input(InputPair{}, true);
    }
}

core::Task<void> set_compensate_hmd_yaw(bool enabled) { co_await values::compensate_hmd_yaw().store(enabled); }

core::Task<void> set_speed_multiplier(float multiplier) {
    // fmax gives the bound for NaN too.
    co_await values::speed_multiplier().store(std::fmin(std::fmax(multiplier, 0.1f), 10.0f));
}

core::Task<void> set_input_mode(InputMode mode) {
    auto one_at_a_time = co_await mode_changes().lock();
    const InputMode old = co_await values::input_mode().load();
    if (old == mode) co_return;
    if (old == InputMode::XInput) {
        co_await disconnect_virtual_gamepad();
    } else {
        co_await send_vrchat_input(InputPair{});
    }
    if (mode == InputMode::XInput) (void)co_await connect_virtual_gamepad();
    co_await values::input_mode().store(mode);
}

core::Task<InputMode> input_mode() { co_return co_await values::input_mode().load(); }

core::Task<void> center_hmd_yaw() {
    const double yaw = co_await values::hmd_yaw().load();
    co_await values::hmd_yaw_reference().store(yaw);
}

core::Task<void> set_hmd_yaw(double yaw) {
    if (!std::isfinite(yaw)) co_return;
    co_await values::hmd_yaw().store(yaw);
    co_await values::hmd_yaw_updated_at().store(values::now_ms());
}

core::Task<GameInputValues> read_game_input_values() {
    GameInputValues out;
    out.autowalk = co_await values::autowalk_enabled().load();
    out.speed = co_await values::treadmill_speed().load();
    out.max_speed = co_await values::treadmill_max_speed().load();
    out.multiplier = co_await values::speed_multiplier().load();
    out.compensate_yaw = co_await values::compensate_hmd_yaw().load();
    out.yaw = co_await values::hmd_yaw().load();
    out.yaw_reference = co_await values::hmd_yaw_reference().load();
    out.yaw_updated_at = co_await values::hmd_yaw_updated_at().load();
    out.mode = co_await values::input_mode().load();
    co_return out;
}

}  // namespace quelmo::game_input
