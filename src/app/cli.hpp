#pragma once
#include <variant>

namespace quelmo::app {

/// The command-line options: one flag, --debug, which raises the log level to Debug.
struct QuelmoArgs {
    bool debug = false;
};

inline constexpr int kExitCodeBadCommandLine = 2;

/// The parsed options, or the exit code when the parser has already printed help, version
/// (0) or an error (2). Logs nothing: logging does not exist yet.
std::variant<QuelmoArgs, int> parse_command_line(int argc, const char* const* argv);

}  // namespace quelmo::app
