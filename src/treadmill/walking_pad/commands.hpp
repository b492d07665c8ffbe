#pragma once
#include <vector>

#include "core/commands.hpp"

namespace quelmo::walking_pad {

/// The nine walking_pad_ UI commands, in the command table's order. The frame commands answer
/// once their frame is queued, except walking_pad_start_belt, which answers once its frame is
/// written ("SUPERSEDED" when it was dropped first, "DEVICE_NOT_CONNECTED" when the connection
/// ended first).
std::vector<core::Command> commands();

}  // namespace quelmo::walking_pad
