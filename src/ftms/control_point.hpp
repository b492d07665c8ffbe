#pragma once
// The Fitness Machine Control Point: message bytes and the belt procedures. Every procedure is
// preceded by Request Control and waits a short time for the treadmill's response.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "core/result.hpp"
#include "core/runtime.hpp"
#include "ftms/models.hpp"
#include "platform/ble/ble.hpp"

namespace quelmo::ftms {

struct Connection;

inline constexpr std::uint8_t kOpRequestControl = 0x00;
inline constexpr std::uint8_t kOpReset = 0x01;
inline constexpr std::uint8_t kOpSetTargetSpeed = 0x02;
inline constexpr std::uint8_t kOpStartOrResume = 0x07;
inline constexpr std::uint8_t kOpStopOrPause = 0x08;
inline constexpr std::uint8_t kStopParameter = 0x01;
inline constexpr std::uint8_t kPauseParameter = 0x02;

/// How long a procedure waits for the treadmill's response before it counts the acknowledged
/// write as done.
inline constexpr std::chrono::milliseconds kControlPointResponseLimit{1000};
void set_control_point_response_limit(std::chrono::steady_clock::duration limit);  // tests

/// Target speed in 0.01 km/h: clamped to the supported range when known, rounded to the
/// nearest step, kept within 0..65535; not-a-number gives 0.
std::uint16_t encode_target_speed(double kmh, const std::optional<FTMSSupportedSpeedRange>& range);

/// The whole message: op code followed by its parameters.
ble::Bytes control_point_message(std::uint8_t op_code, std::span<const std::uint8_t> parameters);

/// The result code of a response indication (80, op code, result) to `op_code`; nothing for
/// any other value.
std::optional<std::uint8_t> response_result(std::span<const std::uint8_t> value, std::uint8_t op_code);

/// Enables the control point's indications on a stored connection; without them every
/// procedure counts its acknowledged write as done.
core::Task<void> enable_control_point_responses(std::shared_ptr<Connection> connection);

// The procedures. Error codes: "DEVICE_NOT_CONNECTED", a code of the characteristic lookup,
// "WRITE_COMMAND_FAILED", "CONTROL_POINT_REJECTED".
core::Task<core::Status> send_reset_command();
core::Task<core::Status> send_start_command();
core::Task<core::Status> send_stop_command();
core::Task<core::Status> send_pause_command();
core::Task<core::Status> send_set_target_speed_command(double kmh);

}  // namespace quelmo::ftms
