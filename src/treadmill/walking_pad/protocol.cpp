/*
 * Builds the six-byte command frames and turns a km/h speed into the set-speed byte, clamping the
 * float to 0–255 before the cast.
 */
#include "treadmill/walking_pad/protocol.hpp"

#include <cmath>

namespace quelmo::walking_pad {

ble::Bytes build_command_packet(std::uint8_t command, std::uint8_t value) {
    auto checksum = static_cast<std::uint8_t>(0xA2 + command + value);
    if (checksum == 0xFF) checksum = 0x00;
    return {0xF7, 0xA2, command, value, checksum, 0xFD};
}

std::uint8_t encode_speed_value(float speed_kmh) {
    float tenths = speed_kmh * 10.0f;
    if (std::isnan(tenths)) tenths = 0.0f;
    if (tenths < 0.0f) tenths = 0.0f;
    if (tenths > 255.0f) tenths = 255.0f;
    auto value = static_cast<std::uint8_t>(tenths);  // truncates toward zero
    // E.g. 0.05 km/h gives 0.5 tenths, truncated to 0 and sent as the stop value 1; 12.3 km/h
    // gives 123, capped at 100.
    if (value == 0) value = kStopSpeedValue;
    if (value > kMaxSpeedValue) value = kMaxSpeedValue;
    return value;
}

}  // namespace quelmo::walking_pad
