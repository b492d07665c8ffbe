#pragma once
// Whether VRChat runs, as its OSCQuery endpoint answers: the discovered addresses alone do not
// tell, since they outlive the game. Probed here, every 1100 ms, with a request for the host
// information that must give a success status with content within 1000 ms; an endpoint off this
// computer never counts. The UI hears only of changes, so nothing crosses to it while the answer
// stays the same. While no OSCQuery address is known there is nothing to probe: the task waits
// for one instead of waking every interval.
#include <chrono>

#include "core/runtime.hpp"
#include "core/tunable.hpp"

namespace quelmo::osc {

inline core::Tunable<std::chrono::milliseconds> availability_probe_interval{std::chrono::milliseconds(1100)};
/// For the connection and for the whole request.
inline core::Tunable<std::chrono::milliseconds> availability_probe_limit{std::chrono::milliseconds(1000)};

/// The probing task (the module's start spawns it); runs until the module stops.
core::Task<void> vrchat_availability_task();

/// The last probe's answer; false before the first.
core::Task<bool> get_vrchat_osc_available();

/// Returns once VRChat answers (at once when it does).
core::Task<void> wait_for_vrchat_osc_available();

}  // namespace quelmo::osc
