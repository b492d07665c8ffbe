/*
 * Holds the one process-wide input state, created on first use, and the wall-clock reading used to
 * stamp it.
 */
#include "game_input/values.hpp"

#include <chrono>

namespace quelmo::game_input::values {

core::Guarded<InputState>& input_state() {
    static core::Guarded<InputState> value;
    return value;
}

std::int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace quelmo::game_input::values
