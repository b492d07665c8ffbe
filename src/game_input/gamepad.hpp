#pragma once
// The virtual gamepad: one background task, started by the first connect, owns the bus and the
// pad and takes requests (plug in, unplug, report) one at a time through a bounded channel.
// Connects and disconnects run one at a time; a connect answers success only once the pad is
// plugged in. A pad whose stick is off centre gets a centred report before it is unplugged, on
// request or at the task's end. Nothing here waits without a limit.
#include <chrono>
#include <memory>

#include "core/result.hpp"
#include "core/runtime.hpp"
#include "core/tunable.hpp"
#include "game_input/models.hpp"
#include "platform/gamepad_bus/gamepad_bus.hpp"

namespace quelmo::game_input {

/// Longest wait for the reply to one request, from the moment it is in the channel.
inline core::Tunable<std::chrono::milliseconds> vigem_request_timeout{std::chrono::milliseconds(100)};
/// Longest wait of a connect for the gamepad task's first answer.
inline core::Tunable<std::chrono::milliseconds> vigem_init_limit{std::chrono::seconds(5)};
/// Pause of the gamepad task before it takes the next request.
inline core::Tunable<std::chrono::milliseconds> vigem_task_pause{std::chrono::milliseconds(16)};

core::Task<core::Result<void, ConnectGamepadError>> connect_virtual_gamepad();
core::Task<void> disconnect_virtual_gamepad();
core::Task<core::Result<void, VigemRequestError>> send_vigem_request(VigemRequest request);
core::Task<VirtualGamepadState> virtual_gamepad_state();

/// The bus the next gamepad task opens (the system's bus unless a test chose another).
void use_gamepad_bus(std::shared_ptr<platform::gamepad_bus::GamepadBus> bus);

/// Ends the gamepad task (the module's stop): the pad is unplugged and the bus closed.
core::Task<void> stop_virtual_gamepad();

}  // namespace quelmo::game_input
