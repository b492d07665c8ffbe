#pragma once
// The running processes of the machine, read from /proc.
#include <string>
#include <vector>

namespace quelmo::platform {

struct ProcessEntry {
    int pid = 0;
    /// File name of the executable, as the system reports it.
    std::string name;
};

/// A blocking read of the process table; processes that vanish meanwhile are skipped.
std::vector<ProcessEntry> read_process_table();

}  // namespace quelmo::platform
