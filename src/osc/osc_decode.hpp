#pragma once
// A strict OSC 1.0 packet reader for the receive side: a message, a bundle (not looked into), or
// malformed with a short description.
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace quelmo::osc {

/// One received argument: the four kinds the UI gets, or another type the packet may carry
/// (blob, int64, double, time tag, char, colour, MIDI, nil, infinitum, symbol, array).
struct Unsupported {
    char tag;
};
using ReceivedArgument = std::variant<std::int32_t, float, std::string, bool, Unsupported>;

struct DecodedMessage {
    std::string address;
    std::vector<ReceivedArgument> arguments;
};
struct DecodedBundle {};
struct Malformed {
    std::string reason;
};
using DecodedPacket = std::variant<DecodedMessage, DecodedBundle, Malformed>;

DecodedPacket decode_packet(std::span<const std::uint8_t> bytes);

}  // namespace quelmo::osc
