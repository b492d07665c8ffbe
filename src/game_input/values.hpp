#pragma once
// The game input's process-wide state: every input of the pair, the last pair delivered and the
// output mode, as one value behind one lock. A loop cycle takes one copy; send_input holds the
// lock through its delivery (lock order: the input state, then the gamepad's state, VRChat's
// endpoint, the OSC send socket and the gamepad's request lock; docs/architecture.md).
#include <cstdint>

#include "core/async_mutex.hpp"
#include "game_input/models.hpp"

namespace quelmo::game_input::values {

struct InputState {
    bool autowalk = false;
    float speed = 0.0f;       // km/h
    float max_speed = 0.0f;   // km/h
    float multiplier = 1.0f;  // within [0.1, 10]
    bool compensate_yaw = false;
    double yaw = 0.0;                 // degrees
    double yaw_reference = 0.0;       // degrees
    std::int64_t yaw_updated_at = 0;  // ms since the Unix epoch
    InputPair last_input{};
    std::int64_t last_input_sent_at = 0;  // ms since the Unix epoch
    InputMode mode = InputMode::VRChatOSC;
};

core::Guarded<InputState>& input_state();

/// Wall-clock milliseconds since the Unix epoch.
std::int64_t now_ms();

}  // namespace quelmo::game_input::values
