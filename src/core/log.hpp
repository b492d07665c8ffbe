#pragma once
// The process-wide logging facade. Each record has a level, a target (the emitting module's
// path, such as "quelmo_lib::ftms") and a message, and goes as one line
//   [2025-10-23][14:03:07][quelmo_lib][INFO] message
// (UTC) to standard output, to the web UI and to the log file. Thread-safe; never throws.
#include <fmt/format.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/tunable.hpp"

namespace quelmo::core::log {

enum class Level { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

/// "Info", "Debug", ... as the setup step names the level.
std::string_view level_name(Level level);

/// Whether a record of this level passes; callers skip building messages that would not.
bool enabled(Level level);
void write(Level level, std::string_view target, std::string_view message);

template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    if (enabled(Level::Error)) write(Level::Error, target, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    if (enabled(Level::Warn)) write(Level::Warn, target, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    if (enabled(Level::Info)) write(Level::Info, target, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    if (enabled(Level::Debug)) write(Level::Debug, target, fmt::format(format, std::forward<Args>(args)...));
}

/// Log file size above which the file is started anew (decimal ten million bytes): at start,
/// and while running before the next line is written, so the file stays within the limit and
/// one line.
inline constexpr std::uintmax_t kLogFileMaxSize = 10'000'000;
inline Tunable<std::uintmax_t> file_size_limit{kLogFileMaxSize};
inline constexpr const char* kLogFileName = "quelmo-log.log";

/// Sets up the three outputs: standard output, the web UI, then the log file in `log_dir`
/// (created with its parents; a file over the size limit is deleted first; opened
/// close-on-exec, so started programs do not inherit it). Before this, records are dropped.
/// Returns an error text when the log file cannot be prepared.
std::string init(Level min_level, const std::filesystem::path& log_dir);
/// Tools without a window: every line to standard error only.
void init_stderr_only(Level min_level);

/// The web UI's output: receives each formatted line (without line feed) and the UI's level
/// number (1 Trace .. 5 Error). Called once per record on its own task of the run time.
using UiOutput = std::function<void(const std::string& line, int ui_level)>;
void set_ui_output(UiOutput output);

/// Formats a record the way every output writes it (without line feed); exposed for tests.
std::string format_line(std::chrono::system_clock::time_point time, std::string_view target, Level level,
                        std::string_view message);

}  // namespace quelmo::core::log
