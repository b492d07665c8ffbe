#pragma once
// The WalkingPad's own command protocol: six-byte frames F7 A2 command value checksum FD,
// written without response to 0xFE02; status frames arrive as notifications of 0xFE01.
#include <cstdint>

#include "platform/ble/ble.hpp"

namespace quelmo::walking_pad {

inline constexpr std::uint16_t kServiceUuid16 = 0xFE00;
inline constexpr std::uint16_t kStatusCharacteristicUuid16 = 0xFE01;
inline constexpr std::uint16_t kCommandCharacteristicUuid16 = 0xFE02;

inline constexpr std::uint8_t kCmdRequestStatus = 0x00;
inline constexpr std::uint8_t kCmdSetSpeed = 0x01;
inline constexpr std::uint8_t kCmdSetMode = 0x02;
inline constexpr std::uint8_t kCmdStartBelt = 0x04;

/// The belt stops on the set-speed command with 0.1 km/h; the treadmill has no stop command.
inline constexpr std::uint8_t kStopSpeedValue = 0x01;
inline constexpr std::uint8_t kMaxSpeedValue = 100;

/// F7 A2 command value checksum FD; the checksum is (0xA2 + command + value) mod 256, except
/// that 0xFF goes out as 0x00 (the treadmill's own rule).
ble::Bytes build_command_packet(std::uint8_t command, std::uint8_t value);

/// The frame that stops the belt.
inline ble::Bytes stop_frame() { return build_command_packet(kCmdSetSpeed, kStopSpeedValue); }

/// A speed in km/h as the set-speed value in 0.1 km/h: truncated, at least 1 (0, negative and
/// NaN give the stop value) and at most 100 (10.0 km/h).
std::uint8_t encode_speed_value(float speed_kmh);

}  // namespace quelmo::walking_pad
