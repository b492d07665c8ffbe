// The treadmill's FTMS characteristic values: every decoder reads the same bytes, as a
// misbehaving treadmill could send any of them on any characteristic.
#include <cstddef>
#include <cstdint>
#include <span>

#include "treadmill/ftms/parsing.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    (void)quelmo::ftms::parse_treadmill_data(bytes);
    if (auto status = quelmo::ftms::parse_machine_status(bytes)) (void)status->to_json();
    if (auto features = quelmo::ftms::parse_features(bytes)) {
        (void)quelmo::core::names_json(features->machine);
        (void)quelmo::core::names_json(features->target_setting);
    }
    if (auto range = quelmo::ftms::parse_speed_range(bytes)) (void)range->to_json();
    (void)quelmo::ftms::debug_bytes(bytes);
    return 0;
}
