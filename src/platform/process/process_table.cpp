#include "platform/process/process_table.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace quelmo::platform {
namespace {

// The name from /proc/<pid>/comm without its line feed; empty when the process is gone. Only
// the name: the executable link and the command line cost a path lookup and a page each.
std::string process_name(int proc, const char* pid) {
    char path[32];
    std::snprintf(path, sizeof path, "%s/comm", pid);
    const int fd = ::openat(proc, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    char buffer[64];
    ssize_t n = 0;
    do {
        n = ::read(fd, buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n <= 0) return {};
    std::size_t size = static_cast<std::size_t>(n);
    if (buffer[size - 1] == '\n') --size;
    return std::string(buffer, size);
}

bool all_digits(const char* text) {
    if (*text == '\0') return false;
    for (; *text != '\0'; ++text)
        if (*text < '0' || *text > '9') return false;
    return true;
}

}  // namespace

// Listing /proc costs little; reading the names is what a scan of hundreds of processes spends
// its time on. A pid whose process ends and is given to a new one between two reads keeps the
// old name, once old, while the new process runs: the kernel hands pids out in turn up to
// pid_max, so that takes the whole range used within one interval between reads.
ProcessTable read_process_table(const ProcessTable& previous, std::chrono::steady_clock::time_point now) {
    ProcessTable table;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return table;
    const int proc_fd = ::dirfd(proc);
    const auto young_age = young_process_age.get();
    while (const dirent* entry = ::readdir(proc)) {
        if (!all_digits(entry->d_name)) continue;
        const int pid = std::atoi(entry->d_name);
        const auto known = std::lower_bound(previous.begin(), previous.end(), pid,
                                            [](const ProcessEntry& seen, int wanted) { return seen.pid < wanted; });
        const bool seen_before = known != previous.end() && known->pid == pid;
        if (seen_before && now - known->first_seen >= young_age) {
            table.push_back(*known);
            continue;
        }
        std::string name = process_name(proc_fd, entry->d_name);
        if (name.empty()) continue;
        table.push_back({pid, std::move(name), seen_before ? known->first_seen : now});
    }
    ::closedir(proc);
    // The next read searches this table by pid. /proc lists pids in order, by habit rather than
    // by promise.
    std::sort(table.begin(), table.end(), [](const ProcessEntry& a, const ProcessEntry& b) { return a.pid < b.pid; });
    return table;
}

}  // namespace quelmo::platform
