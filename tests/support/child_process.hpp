#pragma once
// Test helper: a real child process with piped standard input, output and error.
#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quelmo::test {

class ChildProcess {
public:
    /// Starts argv[0] (a path) with the current environment plus `env` (an empty value unsets).
    explicit ChildProcess(std::vector<std::string> argv, std::map<std::string, std::string> env = {});
    ~ChildProcess();  // kills the child if it still runs
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    void write_line(const std::string& line);
    void close_stdin();
    /// The next line of standard output (without line feed), or nothing at end or timeout.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout);
    /// Everything on standard error so far (non-blocking).
    std::string read_stderr();
    /// The exit code (128 + signal when killed by one), or nothing when it runs past `timeout`.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    void signal(int number);
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    int stdout_fd_ = -1;
    int stderr_fd_ = -1;
    std::string stdout_buffer_;
    std::string stderr_text_;
    std::optional<int> exit_code_;
};

/// Path of a built executable in the build tree.
std::string built_program(const std::string& relative);

}  // namespace quelmo::test
