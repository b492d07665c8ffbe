/*
 * Registers the game-input module with its UI commands and its start, halt and stop hooks. Start
 * launches the input loop. Stop runs three steps in order (loop, halt, virtual gamepad), and the
 * module sets a stop limit of three seconds. The same halt_game_input serves both as the module's
 * halt and as the middle step of stop.
 */
#include "core/module.hpp"

#include "game_input/gamepad.hpp"
#include "game_input/halt.hpp"
#include "game_input/input_loop.hpp"
#include "game_input/settings.hpp"

namespace quelmo::game_input {
namespace {

// The task completes as soon as start_input_loop returns. That call launches the loop task and
// does not wait for it.
core::Task<void> start() {
    start_input_loop();
    co_return;
}

// The loop first, so no cycle's pair follows the zero pair; then the pad goes away.
core::Task<void> stop() {
    co_await stop_input_loop();
    co_await halt_game_input();
    co_await stop_virtual_gamepad();
}

}  // namespace

core::Module module() {
    // Each command string is the name callers use. Each core::arg gives the name and type of the
    // argument passed to the handler, so renaming one changes what callers must send.
    return {
        .name = "game_input",
        .commands =
            {
                core::command("game_input_set_treadmill_speed", set_treadmill_speed, core::arg<float>("speed")),
                core::command("game_input_set_treadmill_max_speed", set_treadmill_max_speed, core::arg<float>("speed")),
                core::command("game_input_set_autowalk", set_autowalk, core::arg<bool>("enabled")),
                core::command("game_input_center_hmd_yaw", center_hmd_yaw),
                core::command("game_input_compensate_hmd_yaw", set_compensate_hmd_yaw, core::arg<bool>("enabled")),
                core::command("game_input_set_speed_multiplier", set_speed_multiplier, core::arg<float>("multiplier")),
                core::command("game_input_set_input_mode", set_input_mode, core::arg<InputMode>("mode")),
                core::command("game_input_get_input_mode", input_mode),
                core::command("game_input_virtual_gamepad_connect", connect_virtual_gamepad),
                core::command("game_input_virtual_gamepad_disconnect", disconnect_virtual_gamepad),
            },
        .start = start,
        .halt = halt_game_input,
        .stop = stop,
        .stop_limit = std::chrono::seconds(3),
    };
}

}  // namespace quelmo::game_input
