#include "game_input/values.hpp"

#include <chrono>

namespace quelmo::game_input::values {

#define QUELMO_GAME_INPUT_VALUE(name, type, initial) \
    core::Guarded<type>& name() {                    \
        static core::Guarded<type> value(initial);   \
        return value;                                \
    }

QUELMO_GAME_INPUT_VALUE(autowalk_enabled, bool, false)
QUELMO_GAME_INPUT_VALUE(treadmill_speed, float, 0.0f)
QUELMO_GAME_INPUT_VALUE(treadmill_max_speed, float, 0.0f)
QUELMO_GAME_INPUT_VALUE(hmd_yaw, double, 0.0)
QUELMO_GAME_INPUT_VALUE(hmd_yaw_reference, double, 0.0)
QUELMO_GAME_INPUT_VALUE(hmd_yaw_updated_at, std::int64_t, 0)
QUELMO_GAME_INPUT_VALUE(compensate_hmd_yaw, bool, false)
QUELMO_GAME_INPUT_VALUE(speed_multiplier, float, 1.0f)
QUELMO_GAME_INPUT_VALUE(last_input, InputPair, InputPair{})
QUELMO_GAME_INPUT_VALUE(last_input_sent_at, std::int64_t, 0)
QUELMO_GAME_INPUT_VALUE(input_mode, InputMode, InputMode::VRChatOSC)

#undef QUELMO_GAME_INPUT_VALUE

std::int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace quelmo::game_input::values
