/*
 * Builds the per-user data and log paths from XDG_DATA_HOME or HOME, and finds the executable's
 * folder through /proc/self/exe.
 */
#include "core/paths.hpp"

#include <cstdlib>

namespace quelmo::core {
namespace fs = std::filesystem;

fs::path app_data_dir() {
    const char* data_home = std::getenv("XDG_DATA_HOME");
    // Only a value starting with '/' is taken, so an empty or relative XDG_DATA_HOME falls through
    // to HOME, or to /tmp when HOME is unset.
    if (data_home != nullptr && *data_home == '/') return fs::path(data_home) / kAppIdentifier;
    const char* home = std::getenv("HOME");
    return fs::path(home != nullptr ? home : "/tmp") / ".local" / "share" / kAppIdentifier;
}

fs::path app_log_dir() { return app_data_dir() / "logs"; }

fs::path executable_dir() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fs::current_path(ec);
    return exe.parent_path();
}

}  // namespace quelmo::core
