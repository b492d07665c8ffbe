#pragma once
// The running processes of the machine, read from /proc.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/tunable.hpp"

namespace quelmo::platform {

/// The kernel keeps a process's name to this many bytes (its executable's file name, cut).
inline constexpr std::size_t kProcessNameMax = 15;

/// A process's name is read again at each read of the table until it started this long ago, and
/// kept after. A program that starts often puts another in its place with exec (a
/// launcher script, Wine naming its process) within seconds; 30 s leaves room for a machine busy
/// starting a game, while only the processes started in the last 30 s cost a read.
inline core::Tunable<std::chrono::milliseconds> young_process_age{std::chrono::seconds(30)};

struct ProcessEntry {
    int pid = 0;
    /// The kernel's name of the process (/proc/<pid>/comm): its executable's file name, cut to
    /// kProcessNameMax bytes.
    std::string name;
    /// When the process started, on the steady clock (/proc/<pid>/stat); when that cannot be
    /// read, when a read of the table first listed it.
    std::chrono::steady_clock::time_point started;
};

/// Sorted by pid.
using ProcessTable = std::vector<ProcessEntry>;

/// A blocking read of the process table at `now`, from `previous` (the last read, or empty):
/// names are read from /proc only for processes new or still young, one small read each, and
/// kept from `previous` for the others. A pid /proc no longer lists is left out, as is a process
/// that vanishes meanwhile.
ProcessTable read_process_table(const ProcessTable& previous, std::chrono::steady_clock::time_point now);

/// The last pid the kernel handed out, to a process or a thread (/proc/loadavg). Nothing when it
/// cannot be read, or when /proc shows another pid namespace than this process's, whose pids
/// the figure does not count.
std::optional<int> last_pid_handed_out();

/// The most pids `update_process_table` looks at one by one.
inline constexpr int kMaxNewPids = 512;

/// What `read_process_table` gives at `now`, without listing /proc: `previous` was read when
/// `since` was the last pid handed out, `last` is it now (both from last_pid_handed_out, `last`
/// taken before this call). The processes of `previous` that still run, young names read again,
/// and those among the pids after `since` up to `last` that are processes. Nothing when those
/// pids are more than kMaxNewPids or went round past pid_max: read the whole table then.
std::optional<ProcessTable> update_process_table(const ProcessTable& previous, int since, int last,
                                                 std::chrono::steady_clock::time_point now);

/// True when `entry_name`, as the kernel keeps it, is the name of a program called `name`:
/// equal, or for a longer `name` its first kProcessNameMax bytes.
inline bool process_name_matches(std::string_view entry_name, std::string_view name) {
    if (name.size() > kProcessNameMax) name = name.substr(0, kProcessNameMax);
    return entry_name == name;
}

}  // namespace quelmo::platform
