// The WalkingPad's status frame, as its notification brings it.
#include <cstddef>
#include <cstdint>
#include <span>

#include "treadmill/walking_pad/status.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (auto status = quelmo::walking_pad::parse_status(std::span<const std::uint8_t>(data, size))) {
        (void)status->to_json();
    }
    return 0;
}
