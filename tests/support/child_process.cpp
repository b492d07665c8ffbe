/*
 * Runs a program as a child process with its standard input, output and error each on its own
 * pipe, and lets a test talk to it line by line. The constructor forks and execs, and the parent
 * keeps its own end of each pipe. write_line and close_stdin feed the child's input, read_line
 * splits its output into lines through stdout_buffer_, and read_stderr gathers error text into
 * stderr_text_ without blocking. wait reaps the child once and caches the code in exit_code_,
 * which the destructor checks to decide whether it must still kill and reap the child.
 */
#include "support/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

// The POSIX process environment, which merged_environment starts from.
extern char** environ;

namespace quelmo::test {
namespace {

// Builds an envp list from the current environment with the overrides applied; an empty override
// value removes the variable, so {"HOME": ""} drops HOME. Entries come out sorted by name because
// they pass through a std::map.
std::vector<std::string> merged_environment(const std::map<std::string, std::string>& overrides) {
    std::map<std::string, std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text(*entry);
        const auto eq = text.find('=');
        // The split is at the first '=', so values may themselves contain '='; entries without any
        // '=' are skipped.
        if (eq != std::string::npos) env[text.substr(0, eq)] = text.substr(eq + 1);
    }
    for (const auto& [key, value] : overrides) {
        if (value.empty())
            env.erase(key);
        else
            env[key] = value;
    }
    std::vector<std::string> out;
    for (const auto& [key, value] : env) out.push_back(key + "=" + value);
    return out;
}

}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv, std::map<std::string, std::string> env) {
    int in[2], out[2], err[2];
    // O_CLOEXEC closes every original pipe end in the child at execve; the dup2 copies on 0, 1 and
    // 2 do not carry the flag and survive.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const std::vector<std::string> environment = merged_environment(env);
    // The argument and environment arrays are built before fork, so the child only has to call
    // dup2, execve and _exit.
    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // execve does no PATH search, so argv[0] must be a path; if it fails, the child exits with
        // 127, which wait then reports.
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    // The parent closes the child's ends; with out[1] and err[1] still open here, reads would
    // never see end of file after the child exits.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    stdin_fd_ = in[1];
    stdout_fd_ = out[0];
    stderr_fd_ = err[0];
    // Only stderr is non-blocking, so read_stderr can empty it at any time; stdout is read only
    // after poll reports data.
    fcntl(stderr_fd_, F_SETFL, O_NONBLOCK);
}

ChildProcess::~ChildProcess() {
    // A child already reaped by wait is not signalled again.
    if (!exit_code_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    for (int fd : {stdin_fd_, stdout_fd_, stderr_fd_})
        if (fd >= 0) close(fd);
}

void ChildProcess::write_line(const std::string& line) {
    const std::string text = line + "\n";
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(stdin_fd_, text.data() + done, text.size() - done);
        // Partial writes loop until the whole line is sent; a zero or failed write throws.
        if (n <= 0) throw std::runtime_error("write to child failed");
        done += static_cast<std::size_t>(n);
    }
}

void ChildProcess::close_stdin() {
    if (stdin_fd_ >= 0) close(stdin_fd_);
    stdin_fd_ = -1;
}

std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Lines already buffered are returned first, and bytes after the last line feed stay
        // buffered for the next call.
        if (auto nl = stdout_buffer_.find('\n'); nl != std::string::npos) {
            std::string line = stdout_buffer_.substr(0, nl);
            stdout_buffer_.erase(0, nl + 1);
            return line;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd pfd{stdout_fd_, POLLIN, 0};
        // A timeout, a poll error and end of file all give the same nullopt.
        if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
        char buf[4096];
        const ssize_t n = ::read(stdout_fd_, buf, sizeof buf);
        if (n <= 0) return std::nullopt;
        stdout_buffer_.append(buf, static_cast<std::size_t>(n));
    }
}

std::string ChildProcess::read_stderr() {
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(stderr_fd_, buf, sizeof buf);
        // Stops at end of file or when the non-blocking read would block; the returned text
        // includes what earlier calls collected.
        if (n <= 0) break;
        stderr_text_.append(buf, static_cast<std::size_t>(n));
    }
    return stderr_text_;
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
    if (exit_code_) return exit_code_;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The do-while makes at least one waitpid check, even with a zero timeout.
    do {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // A child killed by a signal reports 128 plus its number, so SIGKILL (9) gives 137.
            exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return exit_code_;
        }
        read_stderr();  // keep the pipe from filling up
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

void ChildProcess::signal(int number) { ::kill(pid_, number); }

std::string built_program(const std::string& relative) { return std::string(QUELMO_BINARY_DIR) + "/" + relative; }

}  // namespace quelmo::test
