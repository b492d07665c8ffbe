#pragma once
// Operating-system facts the UI asks for.
#include <string>

namespace quelmo::shell {

struct OsInfo {
    std::string type;     // "linux"
    std::string version;  // the distribution's version, else the kernel release
    std::string arch;     // "x86_64", "aarch64", ...
    std::string family;   // "unix"
};

OsInfo os_info();

}  // namespace quelmo::shell
