#pragma once
// Game input's safe state: the avatar stands still. Runs when the UI is lost and on every way
// out, beside the belts' halts.
#include "core/runtime.hpp"

namespace quelmo::game_input {

/// Sets the treadmill speed to 0 and sends one zero pair to the current output (the game's two
/// OSC axes, or a centred stick to the plugged-in pad), within a short limit. Autowalk and the
/// mode stay as they are: after a lost page, the reloaded UI feeds the speed again.
core::Task<void> halt_game_input();

}  // namespace quelmo::game_input
