#pragma once
// The game-input settings the UI pushes and the headset yaw from headset tracking. Nothing here
// is kept across runs: the UI sends its configuration after start.
#include <cstdint>

#include "core/runtime.hpp"
#include "game_input/models.hpp"

namespace quelmo::game_input {

core::Task<void> set_treadmill_speed(float speed);
core::Task<void> set_treadmill_max_speed(float speed);
/// On: re-centres the yaw. Off: the zero pair is delivered once, forced.
core::Task<void> set_autowalk(bool enabled);
core::Task<void> set_compensate_hmd_yaw(bool enabled);
/// Stored within [0.1, 10].
core::Task<void> set_speed_multiplier(float multiplier);
/// Mode changes run one at a time, so quick changes end in the mode asked last. Leaving XInput
/// unplugs the pad, its stick centred first; leaving VRChatOSC sends the game one zero pair;
/// entering XInput connects the pad (a failed connect still changes the mode).
core::Task<void> set_input_mode(InputMode mode);
core::Task<InputMode> input_mode();
/// Makes the current headset yaw the straight-ahead direction.
core::Task<void> center_hmd_yaw();
/// Stores a headset yaw in degrees with the current time; a yaw that is not finite is ignored.
core::Task<void> set_hmd_yaw(double yaw);

/// The values as stored, read together (tests and diagnostics).
struct GameInputValues {
    bool autowalk = false;
    float speed = 0.0f;
    float max_speed = 0.0f;
    float multiplier = 1.0f;
    bool compensate_yaw = false;
    double yaw = 0.0;
    double yaw_reference = 0.0;
    std::int64_t yaw_updated_at = 0;  // ms since the Unix epoch
    InputMode mode = InputMode::VRChatOSC;
};
core::Task<GameInputValues> read_game_input_values();

}  // namespace quelmo::game_input
