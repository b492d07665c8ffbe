#pragma once
#include <vector>

#include "core/commands.hpp"
#include "core/result.hpp"

namespace quelmo::walking_pad {

/// The nine walking_pad_ UI commands, in the command table's order.
std::vector<core::Command> commands();

/// Takes the link down and forgets the WalkingPad; success also when none was held.
core::Task<core::Status> disconnect_walking_pad();

}  // namespace quelmo::walking_pad
