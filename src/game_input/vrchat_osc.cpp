#include "game_input/vrchat_osc.hpp"

namespace quelmo::game_input {

// Until the OSC module offers its send and its endpoint watch, the game's address is never
// known, so nothing is sent.
core::Task<std::optional<std::string>> vrchat_osc_address() { co_return std::nullopt; }

core::Task<void> send_osc_float(const std::string&, const std::string&, const std::string&) { co_return; }

}  // namespace quelmo::game_input
