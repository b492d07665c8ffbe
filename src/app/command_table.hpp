#pragma once
#include <vector>

#include "core/commands.hpp"

namespace quelmo::app {

/// The UI commands of every module that exists, in their declared order.
std::vector<core::Command> build_command_table();
/// The dispatcher over that table, created on first use.
const core::Dispatcher& dispatcher();

}  // namespace quelmo::app
