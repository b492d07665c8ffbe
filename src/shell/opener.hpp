#pragma once
// Opens an address with the system's default program (xdg-open), as an argument vector.
#include <string>

namespace quelmo::shell {

/// Empty when the opener was started, else the failure.
std::string open_with_system(const std::string& address);

}  // namespace quelmo::shell
