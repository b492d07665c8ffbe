/*
 * Applies the UI's game-input settings and the headset yaw to the shared input state, always under
 * its lock. Setters of pair inputs wake the input loop only when the stored value actually
 * changed. Autowalk and mode changes always wake it. The yaw setters only store, so the new yaw
 * reaches the game when the loop next computes a pair. Mode changes are serialised by their own
 * mutex, which is taken before the input-state lock.
 */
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

// Stores an input of the pair; a changed one runs a loop cycle at once.
template <class T>
core::Task<void> set_input(T values::InputState::*field, T value) {
    bool changed = false;
    {
        auto state = co_await values::input_state().lock();
        T& stored = (*state).*field;
        // Written as !(==) so T needs only operator==. For floats, NaN never equals itself, so
        // storing a NaN speed counts as a change every time.
        changed = !(stored == value);
        stored = value;
    }
    // The wake comes after the lock's scope has closed, so the woken cycle can take the
    // input-state lock itself.
    if (changed) wake_input_loop();
}

}  // namespace

core::Task<void> set_treadmill_speed(float speed) { co_await set_input(&values::InputState::speed, speed); }

core::Task<void> set_treadmill_max_speed(float speed) { co_await set_input(&values::InputState::max_speed, speed); }

core::Task<void> set_autowalk(bool enabled) {
    {
        auto state = co_await values::input_state().lock();
        state->autowalk = enabled;
        if (enabled) state->yaw_reference = state->yaw;  // walking starts straight ahead
    }
    // Autowalk is stored as off before this call. The forced zero pair therefore goes out even
    // though autowalk is now off, and cycles that follow see the new state.
    if (!enabled) co_await send_input(InputPair{}, true);
    wake_input_loop();
}

core::Task<void> set_compensate_hmd_yaw(bool enabled) {
    co_await set_input(&values::InputState::compensate_yaw, enabled);
}

core::Task<void> set_speed_multiplier(float multiplier) {
    // fmax gives the bound for NaN too.
    co_await set_input(&values::InputState::multiplier, std::fmin(std::fmax(multiplier, 0.1f), 10.0f));
}

core::Task<void> set_input_mode(InputMode mode) {
    auto one_at_a_time = co_await mode_changes().lock();
    // input_mode() takes the input-state lock itself. For that reason it is awaited here with only
    // the mode mutex held.
    const InputMode old = co_await input_mode();
    if (old == mode) co_return;
    // The old output is cleaned up before the new mode is stored. Until then, cycles keep
    // delivering in the old mode.
    if (old == InputMode::XInput) {
        co_await disconnect_virtual_gamepad();
    } else {
        co_await send_vrchat_input(InputPair{});
    }
    if (mode == InputMode::XInput) (void)co_await connect_virtual_gamepad();
    {
        // Waits for a delivery under way: it ends in the old mode.
        auto state = co_await values::input_state().lock();
        state->mode = mode;
    }
    // Woken so the first pair in the new mode does not wait for a tick.
    wake_input_loop();
}

core::Task<InputMode> input_mode() {
    auto state = co_await values::input_state().lock();
    co_return state->mode;
}

core::Task<void> center_hmd_yaw() {
    auto state = co_await values::input_state().lock();
    state->yaw_reference = state->yaw;
}

core::Task<void> set_hmd_yaw(double yaw) {
    // A rejected yaw leaves both yaw and yaw_updated_at as they were, so the stored yaw only gets
    // older.
    if (!std::isfinite(yaw)) co_return;
    auto state = co_await values::input_state().lock();
    state->yaw = yaw;
    // Wall-clock milliseconds. The age checked against kHmdYawMaxAgeMs is measured from this
    // stamp.
    state->yaw_updated_at = values::now_ms();
}

core::Task<GameInputValues> read_game_input_values() {
    // One copy of the whole state, so the fields agree with each other. The last-delivered pair
    // and its time are not returned.
    const values::InputState state = co_await values::input_state().load();
    co_return GameInputValues{
        .autowalk = state.autowalk,
        .speed = state.speed,
        .max_speed = state.max_speed,
        .multiplier = state.multiplier,
        .compensate_yaw = state.compensate_yaw,
        .yaw = state.yaw,
        .yaw_reference = state.yaw_reference,
        .yaw_updated_at = state.yaw_updated_at,
        .mode = state.mode,
    };
}

}  // namespace quelmo::game_input
