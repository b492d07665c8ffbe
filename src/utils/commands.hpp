#pragma once
#include <vector>

#include "core/commands.hpp"

namespace quelmo::utils {

/// open_devtools_for_window and show_path_in_file_manager.
std::vector<core::Command> commands();

}  // namespace quelmo::utils
