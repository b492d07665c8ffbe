#pragma once
// Decoding of the treadmill's 19-byte status frames (F8 A2 ...).
#include <cstdint>
#include <optional>
#include <span>

#include "core/json_forms.hpp"
#include "treadmill/walking_pad/models.hpp"

namespace quelmo::walking_pad {

inline constexpr std::size_t kStatusFrameSize = 19;

/// The frame's fields as read; only the debug log shows it. The three-byte counters are
/// big-endian, `id` is little-endian, `distance` is still in units of 10 m.
struct WalkingPadRawStatus {
    std::uint16_t id = 0;
    std::uint8_t state = 0;
    std::uint8_t speed = 0;
    std::uint8_t mode = 0;
    std::uint32_t running_time = 0;
    std::uint32_t distance = 0;
    std::uint32_t steps = 0;
    std::uint8_t last_set_speed = 0;
    std::uint8_t unknown = 0;
    std::uint8_t last_button_pressed = 0;
    std::uint8_t crc = 0;
    std::uint8_t suffix = 0;

    core::Json to_json() const;
};

/// Nothing when the frame is too short to decode. Bytes after the 19th are ignored, crc and
/// suffix are not checked. Logs the raw record at Debug.
std::optional<WalkingPadRawStatus> read_raw_status(std::span<const std::uint8_t> frame);
WalkingPadStatus decode_status(const WalkingPadRawStatus& raw);
std::optional<WalkingPadStatus> parse_status(std::span<const std::uint8_t> frame);

}  // namespace quelmo::walking_pad
