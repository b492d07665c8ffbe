#pragma once
// The game input's process-wide values, each behind its own lock. Operations lock one value at
// a time; the only nestings are those of send_input (LAST_INPUT, then LAST_INPUT_SENT_AT; the
// mode, then the gamepad state, the game's address and the gamepad's request lock).
#include <cstdint>

#include "core/async_mutex.hpp"
#include "game_input/models.hpp"

namespace quelmo::game_input::values {

core::Guarded<bool>& autowalk_enabled();
core::Guarded<float>& treadmill_speed();            // km/h
core::Guarded<float>& treadmill_max_speed();        // km/h
core::Guarded<double>& hmd_yaw();                   // degrees
core::Guarded<double>& hmd_yaw_reference();         // degrees
core::Guarded<std::int64_t>& hmd_yaw_updated_at();  // ms since the Unix epoch
core::Guarded<bool>& compensate_hmd_yaw();
core::Guarded<float>& speed_multiplier();  // within [0.1, 10]
core::Guarded<InputPair>& last_input();
core::Guarded<std::int64_t>& last_input_sent_at();  // ms since the Unix epoch
core::Guarded<InputMode>& input_mode();

/// Wall-clock milliseconds since the Unix epoch.
std::int64_t now_ms();

}  // namespace quelmo::game_input::values
