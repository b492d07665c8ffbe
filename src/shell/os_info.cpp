/*
 * Reports operating-system facts for the UI: the distribution's VERSION_ID from /etc/os-release,
 * or else the kernel release, together with the machine name from uname.
 */
#include "shell/os_info.hpp"

#include <sys/utsname.h>

#include <cstdio>
#include <memory>
#include <string_view>

namespace quelmo::shell {
namespace {

std::string os_release_version() {
    // "e": close-on-exec, as every descriptor of ours.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen("/etc/os-release", "re"), &std::fclose);
    if (!file) return {};
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, file.get()) != nullptr) {
        std::string_view line(buffer);
        if (!line.starts_with("VERSION_ID=")) continue;
        // Drops the 11 characters of "VERSION_ID=", then the line ending and one pair of
        // surrounding quotes: VERSION_ID="22.04" followed by a newline gives 22.04.
        line.remove_prefix(11);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        if (line.size() >= 2 && line.front() == '"' && line.back() == '"') line = line.substr(1, line.size() - 2);
        return std::string(line);
    }
    // A missing file or missing line gives an empty text, which os_info replaces with the kernel
    // release.
    return {};
}

}  // namespace

OsInfo os_info() {
    // Zero-initialized, so the fields read as empty strings if uname fills nothing.
    utsname names{};
    uname(&names);
    OsInfo info{"linux", os_release_version(), names.machine, "unix"};
    if (info.version.empty()) info.version = names.release;
    return info;
}

}  // namespace quelmo::shell
