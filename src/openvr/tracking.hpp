#pragma once
// Headset tracking: waits until the VR runtime runs (its monitor process is in the process
// list), starts the runtime link as a background application, reads the headset's yaw every
// 32 ms for the game input's yaw lock, and reports its status to the UI. The runtime's quit
// event, its monitor going away or its system interface being lost end the link; the task then
// waits for the runtime again.
#include <chrono>

#include "core/runtime.hpp"
#include "core/tunable.hpp"
#include "openvr/models.hpp"

namespace quelmo::openvr {

inline core::Tunable<std::chrono::milliseconds> poll_interval{std::chrono::milliseconds(32)};
inline core::Tunable<std::chrono::milliseconds> monitor_check_interval{std::chrono::seconds(3)};
inline core::Tunable<std::chrono::milliseconds> init_delay{std::chrono::seconds(1)};
inline core::Tunable<std::chrono::milliseconds> quit_recheck_delay{std::chrono::seconds(5)};

/// The runtime's monitor process, matched exactly.
inline constexpr const char* kMonitorProcess = "vrmonitor";

/// Sets the run flag and starts the tracking task (the module's start); the task runs until
/// `stop_openvr_task`.
core::Task<void> start_openvr_task();
/// Ends the task and the runtime link; the status is Inactive again.
core::Task<void> stop_openvr_task();

/// Stores the status and emits it to the UI, on every call.
core::Task<void> set_openvr_status(OpenVRStatus status);
core::Task<OpenVRStatus> openvr_status();

}  // namespace quelmo::openvr
