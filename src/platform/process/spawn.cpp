/*
 * Starts a child with posix_spawnp from an argument vector. A SpawnSetup holds the file actions
 * and attributes for one call; the child gets an empty signal mask, default handling for five
 * signals, the standard input and output the options ask for, and no descriptor from 3 up. On
 * success the caller gets the pid, the pipe's reading end and a pidfd. start_detached hands the
 * reaping to a detached thread that waits on the pid and then closes the pidfd.
 */
#include "platform/process/spawn.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace quelmo::platform::process {
namespace {

// Owns the posix_spawn records for the length of one start.
struct SpawnSetup {
    // Initialised in the constructor and destroyed in the destructor, so every return from spawn
    // releases both; copying is deleted because two copies would destroy the same records.
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

std::string system_text(int code) { return std::strerror(code); }

int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

}  // namespace

core::Result<Child> spawn(const SpawnOptions& options) {
    if (options.argv.empty()) return core::err("no program given");
    std::vector<char*> args;
    // posix_spawnp takes non-const pointers; the strings stay owned by `options` and must outlive
    // the call, and the vector ends with nullptr as argv must.
    for (const auto& arg : options.argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    SpawnSetup setup;
    // A clean start: nothing blocked, the usual dispositions for the signals we handle.
    sigset_t empty;
    sigemptyset(&empty);
    posix_spawnattr_setsigmask(&setup.attributes, &empty);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : {SIGINT, SIGTERM, SIGPIPE, SIGCHLD, SIGHUP}) sigaddset(&defaults, signal);
    posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    // The mask and the default dispositions apply only with these flags; a process group of 0
    // makes the child's own pid its group id.
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.own_process_group) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&setup.attributes, 0);
    }
    posix_spawnattr_setflags(&setup.attributes, flags);

    int out_pipe[2] = {-1, -1};
    if (options.pipe_stdout) {
        // Both ends are close-on-exec in every program we start; the dup2 onto standard output
        // gives the child a copy without that flag.
        if (::pipe2(out_pipe, O_CLOEXEC) != 0) return core::err(system_text(errno));
        posix_spawn_file_actions_adddup2(&setup.actions, out_pipe[1], STDOUT_FILENO);
    } else if (options.null_stdout) {
        posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    if (options.null_stdin) posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // File actions run in order, so this closes every descriptor from 3 up after the redirections
    // above.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);

    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &setup.actions, &setup.attributes, args.data(), environ);
    // The parent's writing end goes on success and failure alike, so the reader sees end of file
    // once the child's copy is gone.
    if (out_pipe[1] >= 0) ::close(out_pipe[1]);
    if (rc != 0) {
        if (out_pipe[0] >= 0) ::close(out_pipe[0]);
        return core::err(system_text(rc));
    }
    Child child;
    child.pid = pid;
    child.stdout_fd = out_pipe[0];
    // A failed pidfd_open leaves -1 here; the child is still returned.
    child.pidfd = open_pidfd(pid);
    return child;
}

core::Status start_detached(const SpawnOptions& options) {
    auto child = spawn(options);
    if (!child) return core::err(child.error());
    // One short-lived thread per child; programs started this way are rare (links, the opener).
    std::thread([pid = child->pid, pidfd = child->pidfd] {
        ::waitpid(pid, nullptr, 0);
        if (pidfd >= 0) ::close(pidfd);
    }).detach();
    return {};
}

}  // namespace quelmo::platform::process
