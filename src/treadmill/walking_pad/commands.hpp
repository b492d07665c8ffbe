#pragma once
#include <vector>

#include "core/commands.hpp"

namespace quelmo::walking_pad {

/// The nine walking_pad_ UI commands, in the command table's order.
std::vector<core::Command> commands();

}  // namespace quelmo::walking_pad
