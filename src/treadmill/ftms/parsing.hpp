#pragma once
// Decoders of the treadmill's characteristic values. Pure: no state, no log, no waiting.
#include <cstdint>
#include <span>
#include <string>

#include "core/result.hpp"
#include "treadmill/ftms/models.hpp"

namespace quelmo::ftms {

/// One Treadmill Data notification. Error: "INVALID_DATA" (too short, cut-off field or bytes
/// left over).
core::Result<FTMSTreadmillDataReport> parse_treadmill_data(std::span<const std::uint8_t> bytes);

/// One Fitness Machine Status notification; unknown op codes give Unknown, extra bytes are
/// ignored. Error: "INVALID_DATA" (empty, or shorter than the op code needs).
core::Result<FTMSMachineStatus> parse_machine_status(std::span<const std::uint8_t> bytes);

struct FeatureLists {
    MachineFeatures machine;
    TargetSettingFeatures target_setting;
};
/// The 8-byte Fitness Machine Feature value; bits 17-31 of each field are ignored.
/// Error: "INVALID_FEATURES_DATA" when the length is not 8.
core::Result<FeatureLists> parse_features(std::span<const std::uint8_t> bytes);

/// The 6-byte Supported Speed Range value (three u16 in 0.01 km/h).
/// Error: "INVALID_SPEED_RANGE_DATA" when the length is not 6.
core::Result<FTMSSupportedSpeedRange> parse_speed_range(std::span<const std::uint8_t> bytes);

/// Bytes as log lines show them: decimal values in square brackets, "[50, 0, 232]".
std::string debug_bytes(std::span<const std::uint8_t> bytes);

}  // namespace quelmo::ftms
