#include "platform/process/process_table.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

namespace quelmo::platform {
namespace {

// The start of a small file of /proc in one read, at most `Size` bytes; empty when it cannot be
// read (the process is gone).
template <std::size_t Size>
std::string read_start(int folder, const char* path) {
    const int fd = ::openat(folder, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    char buffer[Size];
    ssize_t n = 0;
    do {
        n = ::read(fd, buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// The name from /proc/<pid>/comm without its line feed; empty when the process is gone. Only
// the name: the executable link and the command line cost a path lookup and a page each.
std::string process_name(int proc, int pid) {
    char path[32];
    std::snprintf(path, sizeof path, "%d/comm", pid);
    std::string name = read_start<64>(proc, path);
    if (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

// A process seen for the first time: its name and start from /proc/<pid>/stat, in one read
// ("<pid> (<name>) <state> ..." with the start, in clock ticks since boot, 22nd). Nothing when the
// process is gone; started `now` when the start cannot be read.
std::optional<ProcessEntry> new_process(int proc, int pid, std::chrono::steady_clock::time_point now) {
    char path[32];
    std::snprintf(path, sizeof path, "%d/stat", pid);
    const std::string text = read_start<1024>(proc, path);
    // The name may hold spaces and parentheses itself: it ends at the last ')'.
    const char* name_start = std::strchr(text.c_str(), '(');
    const char* name_end = std::strrchr(text.c_str(), ')');
    if (name_start == nullptr || name_end == nullptr || name_end < name_start) return std::nullopt;
    ProcessEntry entry{pid, std::string(name_start + 1, name_end), now};
    const char* field = name_end + 1;
    // To the space before the 22nd field.
    for (int number = 3; number < 22 && field != nullptr; ++number) field = std::strchr(field + 1, ' ');
    timespec boot{};
    const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
    if (field != nullptr && ticks_per_second > 0 && ::clock_gettime(CLOCK_BOOTTIME, &boot) == 0) {
        const double started_s = static_cast<double>(std::strtoull(field + 1, nullptr, 10)) / ticks_per_second;
        const double age_s = std::max(0.0, static_cast<double>(boot.tv_sec) + boot.tv_nsec / 1e9 - started_s);
        entry.started =
            now - std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(age_s));
    }
    return entry;
}

// Whether `pid` is a process (a thread group's leader) that has not been reaped: a signal 0 to
// the thread `pid` of the group `pid` is refused with ESRCH for a thread of another process and
// for a pid nobody holds, with EPERM for another user's process.
bool is_process(int pid) { return ::syscall(SYS_tgkill, pid, pid, 0) == 0 || errno == EPERM; }

// The entry of `pid` in a table sorted by pid.
const ProcessEntry* find_entry(const ProcessTable& table, int pid) {
    const auto found = std::lower_bound(table.begin(), table.end(), pid,
                                        [](const ProcessEntry& seen, int wanted) { return seen.pid < wanted; });
    return found != table.end() && found->pid == pid ? &*found : nullptr;
}

bool all_digits(const char* text) {
    if (*text == '\0') return false;
    for (; *text != '\0'; ++text)
        if (*text < '0' || *text > '9') return false;
    return true;
}

}  // namespace

// Reading the names is what a scan of hundreds of processes spends most on, listing /proc (which
// walks every thread's pid as well) the rest. A pid whose process ends and is given to a new one between two reads keeps the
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
        const ProcessEntry* known = find_entry(previous, pid);
        if (known != nullptr && now - known->started >= young_age) {
            table.push_back(*known);
            continue;
        }
        if (known != nullptr) {
            std::string name = process_name(proc_fd, pid);
            if (!name.empty()) table.push_back({pid, std::move(name), known->started});
        } else if (auto process = new_process(proc_fd, pid, now)) {
            table.push_back(std::move(*process));
        }
    }
    ::closedir(proc);
    // The next read searches this table by pid. /proc lists pids in order, by habit rather than
    // by promise.
    std::sort(table.begin(), table.end(), [](const ProcessEntry& a, const ProcessEntry& b) { return a.pid < b.pid; });
    return table;
}

std::optional<int> last_pid_handed_out() {
    // /proc/self names this process as /proc's namespace numbers it.
    static const bool same_namespace = [] {
        char link[32];
        const ssize_t n = ::readlink("/proc/self", link, sizeof link - 1);
        return n > 0 && std::string(link, static_cast<std::size_t>(n)) == std::to_string(::getpid());
    }();
    if (!same_namespace) return std::nullopt;
    const std::string text = read_start<128>(AT_FDCWD, "/proc/loadavg");
    // "0.00 0.01 0.05 1/123 4567": the last field.
    const char* last = std::strrchr(text.c_str(), ' ');
    if (last == nullptr) return std::nullopt;
    char* end = nullptr;
    const long pid = std::strtol(last + 1, &end, 10);
    if (end == last + 1 || pid <= 0) return std::nullopt;
    return static_cast<int>(pid);
}

std::optional<ProcessTable> update_process_table(const ProcessTable& previous, int since, int last,
                                                 std::chrono::steady_clock::time_point now) {
    if (last < since || last - since > kMaxNewPids) return std::nullopt;
    const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0) return std::nullopt;
    const auto young_age = young_process_age.get();
    ProcessTable table;
    table.reserve(previous.size() + 8);
    for (const ProcessEntry& entry : previous) {
        if (now - entry.started >= young_age) {
            if (is_process(entry.pid)) table.push_back(entry);
            continue;
        }
        std::string name = process_name(proc, entry.pid);
        if (!name.empty()) table.push_back({entry.pid, std::move(name), entry.started});
    }
    // Most of them are threads; a process the last read already listed (it may have started
    // while that read ran) is not counted twice.
    for (int pid = since + 1; pid <= last; ++pid) {
        if (find_entry(previous, pid) != nullptr || !is_process(pid)) continue;
        if (auto process = new_process(proc, pid, now)) table.push_back(std::move(*process));
    }
    ::close(proc);
    std::sort(table.begin(), table.end(), [](const ProcessEntry& a, const ProcessEntry& b) { return a.pid < b.pid; });
    return table;
}

}  // namespace quelmo::platform
