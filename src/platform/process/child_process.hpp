#pragma once
// Starting other programs: always an argument vector, never a shell string.
#include <string>
#include <vector>

namespace quelmo::platform {

/// Starts `argv[0]` (looked up on PATH) detached; the child is reaped in the background.
/// Returns an empty text, or why it could not be started.
std::string start_detached(const std::vector<std::string>& argv);

}  // namespace quelmo::platform
