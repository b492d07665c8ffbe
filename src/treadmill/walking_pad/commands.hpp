#pragma once
#include <vector>

#include "core/commands.hpp"

namespace quelmo::walking_pad {

/// The nine walking_pad_ UI commands, in the command table's order. The frame commands answer
/// once their frame is queued ("DEVICE_NOT_CONNECTED" when no pad is held); once a way out has
/// begun every frame but the stop answers "STOPS_ONLY". A status tells whether it was asked
/// after the latest start had been written (`asked_after_start`).
std::vector<core::Command> commands();

}  // namespace quelmo::walking_pad
