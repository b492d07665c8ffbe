#pragma once
// The input loop: the pair from the game-input values, delivered by send_input to the VR game's
// two OSC axes or to the virtual gamepad's left stick. Cycles start at least 16 ms apart. A change
// of an input (wake_input_loop) runs a cycle at once when the last one began 16 ms or more
// before, so a new speed goes to the game without waiting for a tick, and otherwise at that
// cycle's start plus 16 ms, so inputs that change faster (a dragged slider) reach the game once a
// cycle. From a cycle on, cycles start on a 16 ms grid of the steady clock, and a cycle whose
// delivery overran skips the ticks it missed. A grid point is slept through while it has nothing
// to do: with the yaw lock off the pair changes only with an input, so the loop sleeps until the
// repetition of an unchanged pair is due; while autowalk is off and the zero pair was the last
// delivered, it parks until a change. The loop runs on a thread of its own.
#include <chrono>

#include "core/runtime.hpp"
#include "core/tunable.hpp"
#include "game_input/models.hpp"

namespace quelmo::game_input {

inline constexpr std::chrono::milliseconds kInputLoopInterval{16};
/// An unchanged pair is delivered again once this long has passed since the last delivery.
inline core::Tunable<std::chrono::milliseconds> input_resend_interval{std::chrono::milliseconds(2000)};

/// Starts the loop task (the module's start); it runs until the module stops.
void start_input_loop();
core::Task<void> stop_input_loop();
/// After a change of an input of the pair, of autowalk or of the mode: a cycle runs at once, or
/// 16 ms after the last one began when that was less than 16 ms ago.
void wake_input_loop();

/// Delivers the pair when it differs from the last one or the resend interval has passed; with
/// `force`, always, also with autowalk off. The pair counts as delivered before the delivery is
/// tried.
core::Task<void> send_input(InputPair pair, bool force);
/// The pair as the two OSC axes to the VR game's address, when it is known.
core::Task<void> send_vrchat_input(InputPair pair);

/// Sees each cycle's grid point, or for a cycle a change woke the moment of the change, and the
/// moment it started (benchmarks and tests). Called on the loop's task; keep it short.
using CycleObserver = void (*)(std::chrono::steady_clock::time_point scheduled,
                               std::chrono::steady_clock::time_point started);
void set_cycle_observer(CycleObserver observer);

}  // namespace quelmo::game_input
