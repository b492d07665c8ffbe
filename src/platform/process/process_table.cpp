#include "platform/process/process_table.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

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

std::vector<ProcessEntry> read_process_table() {
    std::vector<ProcessEntry> table;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return table;
    const int proc_fd = ::dirfd(proc);
    while (const dirent* entry = ::readdir(proc)) {
        if (!all_digits(entry->d_name)) continue;
        std::string name = process_name(proc_fd, entry->d_name);
        if (name.empty()) continue;
        table.push_back({std::atoi(entry->d_name), std::move(name)});
    }
    ::closedir(proc);
    return table;
}

}  // namespace quelmo::platform
