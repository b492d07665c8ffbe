// One received OSC datagram.
#include <cstddef>
#include <cstdint>
#include <span>

#include "osc/osc_decode.hpp"

// Every input, empty included, goes to decode_packet as one whole datagram, and the result is
// discarded.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)quelmo::osc::decode_packet(std::span<const std::uint8_t>(data, size));
    return 0;
}
