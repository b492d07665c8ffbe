#pragma once
// What the input loop needs of the OSC module: the VR game's OSC input address as the endpoint
// watch last saw it, and one float message sent to it.
#include <optional>
#include <string>

#include "core/runtime.hpp"

namespace quelmo::game_input {

/// "ip:port", or none while the game's address is unknown.
core::Task<std::optional<std::string>> vrchat_osc_address();

/// One OSC message with one float argument given as its text; a failure is the send's own to
/// report, the caller goes on.
core::Task<void> send_osc_float(const std::string& address, const std::string& osc_address,
                                const std::string& value_text);

}  // namespace quelmo::game_input
