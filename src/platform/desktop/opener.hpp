#pragma once
// Opens an address or a path with the desktop's default program (xdg-open).
#include <string>

#include "core/result.hpp"

namespace quelmo::platform::desktop {

/// Starts the opener for `address` as one argument, never through a shell. Error: why the
/// opener could not be started.
core::Status open_with_system(const std::string& address);

}  // namespace quelmo::platform::desktop
