/*
 * Spawns a program from an argument vector, found on PATH and given the parent's environment, and
 * reaps it on a detached thread; returns an empty text, or the reason it could not start.
 */
#include "platform/process/child_process.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <thread>

extern char** environ;

namespace quelmo::platform {

std::string start_detached(const std::vector<std::string>& argv) {
    if (argv.empty()) return "no program given";
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
    if (rc != 0) return std::strerror(rc);
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
    return {};
}

}  // namespace quelmo::platform
