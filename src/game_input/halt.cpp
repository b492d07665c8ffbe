#include "game_input/halt.hpp"

#include <chrono>

#include "core/log.hpp"
#include "core/timeout.hpp"
#include "game_input/input_loop.hpp"
#include "game_input/settings.hpp"

namespace quelmo::game_input {
namespace {

constexpr std::string_view kTarget = "quelmo_lib::game_input";
// Like a belt's halt: a delivery that hangs must not hold up the way out.
constexpr std::chrono::milliseconds kHaltLimit{250};

core::Task<void> zero_speed_and_pair() {
    // The speed first: the loop's next cycle computes the zero pair too, so a cycle that read
    // the old speed before this store is followed by a zero pair.
    co_await set_treadmill_speed(0.0f);
    co_await send_input(InputPair{}, true);
}

}  // namespace

core::Task<void> halt_game_input() {
    // Named, not a temporary of the co_await expression: GCC 12 destroys those twice.
    auto zeroing = zero_speed_and_pair();
    const bool done = co_await core::with_timeout(std::move(zeroing), kHaltLimit);
    if (!done) core::log::warn(kTarget, "Could not send the zero input in time");
}

}  // namespace quelmo::game_input
