#pragma once
// Per-user directories (XDG) and the executable's own folder.
#include <filesystem>

namespace quelmo::core {

/// The application identifier, which names the per-user folders.
inline constexpr const char* kAppIdentifier = "app.quelmo.desktop";

/// $XDG_DATA_HOME/<identifier> (default ~/.local/share/<identifier>): settings and statistics.
std::filesystem::path app_data_dir();
/// <app data dir>/logs: the log file.
std::filesystem::path app_log_dir();
/// Folder of the running executable (the current directory when it cannot be found).
std::filesystem::path executable_dir();

}  // namespace quelmo::core
