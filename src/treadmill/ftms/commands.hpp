#pragma once
#include <vector>

#include "core/commands.hpp"

namespace quelmo::ftms {

/// The twelve ftms_ commands, in their declared order.
std::vector<core::Command> commands();

}  // namespace quelmo::ftms
