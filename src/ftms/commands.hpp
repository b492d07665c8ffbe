#pragma once
#include <vector>

#include "core/commands.hpp"
#include "core/result.hpp"

namespace quelmo::ftms {

/// The twelve ftms_ commands, in their declared order.
std::vector<core::Command> commands();

/// Takes the link down and forgets the treadmill; success also when none was held.
core::Task<core::Status> disconnect_ftms();

}  // namespace quelmo::ftms
