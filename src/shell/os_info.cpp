#include "shell/os_info.hpp"

#include <sys/utsname.h>

#include <fstream>

namespace quelmo::shell {
namespace {

std::string os_release_version() {
    std::ifstream file("/etc/os-release");
    std::string line;
    while (std::getline(file, line)) {
        if (!line.starts_with("VERSION_ID=")) continue;
        std::string value = line.substr(11);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        return value;
    }
    return {};
}

}  // namespace

OsInfo os_info() {
    utsname names{};
    uname(&names);
    OsInfo info{"linux", os_release_version(), names.machine, "unix"};
    if (info.version.empty()) info.version = names.release;
    return info;
}

}  // namespace quelmo::shell
