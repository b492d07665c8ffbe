#pragma once
// The running processes of the machine, read from /proc.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quelmo::platform {

/// The kernel keeps a process's name to this many bytes (its executable's file name, cut).
inline constexpr std::size_t kProcessNameMax = 15;

struct ProcessEntry {
    int pid = 0;
    /// The kernel's name of the process (/proc/<pid>/comm): its executable's file name, cut to
    /// kProcessNameMax bytes.
    std::string name;
};

/// A blocking read of the process table, one small read per process; processes that vanish
/// meanwhile are skipped.
std::vector<ProcessEntry> read_process_table();

/// True when `entry_name`, as the kernel keeps it, is the name of a program called `name`:
/// equal, or for a longer `name` its first kProcessNameMax bytes.
inline bool process_name_matches(std::string_view entry_name, std::string_view name) {
    if (name.size() > kProcessNameMax) name = name.substr(0, kProcessNameMax);
    return entry_name == name;
}

}  // namespace quelmo::platform
