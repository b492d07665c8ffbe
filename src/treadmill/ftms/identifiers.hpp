/*
 * Bluetooth 16-bit assigned numbers of the Fitness Machine Service and its characteristics, which
 * uuid() turns into full UUIDs, and the two log targets the driver writes under; control_point.cpp
 * logs its procedures under the operations target.
 */
#pragma once
// Bluetooth numbers of the Fitness Machine Service and the driver's log targets.
#include <cstdint>
#include <string_view>

#include "platform/ble/ble.hpp"

namespace quelmo::ftms {

inline constexpr std::uint16_t kFtmsService = 0x1826;
inline constexpr std::uint16_t kFeatureCharacteristic = 0x2ACC;
inline constexpr std::uint16_t kTreadmillDataCharacteristic = 0x2ACD;
inline constexpr std::uint16_t kSupportedSpeedRangeCharacteristic = 0x2AD4;
inline constexpr std::uint16_t kControlPointCharacteristic = 0x2AD9;
inline constexpr std::uint16_t kMachineStatusCharacteristic = 0x2ADA;

inline ble::Uuid uuid(std::uint16_t assigned_number) { return ble::Uuid::from_u16(assigned_number); }

inline constexpr std::string_view kTarget = "quelmo_lib::ftms";
inline constexpr std::string_view kOperationsTarget = "quelmo_lib::ftms::operations";

}  // namespace quelmo::ftms
