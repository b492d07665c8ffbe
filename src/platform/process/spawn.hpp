#pragma once
// The one way to start another program: always an argument vector, never a shell string.
// Every child starts clean: an empty signal mask, default dispositions, and no descriptor of
// ours beyond standard input, output and error (Asio sockets are not close-on-exec; an
// inherited listener would keep a port open after we closed it).
#include <sys/types.h>

#include <string>
#include <vector>

#include "core/result.hpp"

namespace quelmo::platform::process {

struct SpawnOptions {
    /// argv[0] is looked up on PATH unless it holds a '/'.
    std::vector<std::string> argv;
    /// The child leads a process group of its own, so a stop can reach its children too.
    bool own_process_group = false;
    /// Standard output goes to a pipe whose reading end the caller gets; else it is inherited.
    bool pipe_stdout = false;
    /// Standard input reads from /dev/null; else it is inherited.
    bool null_stdin = true;
    /// Standard output goes to /dev/null (programs whose chatter must not mix with our log
    /// lines); ignored with `pipe_stdout`.
    bool null_stdout = false;
};

/// A started child. The caller owns the descriptors (-1 when not asked for) and reaps the child.
struct Child {
    pid_t pid = -1;
    /// Reading end of the child's standard output (close-on-exec).
    int stdout_fd = -1;
    /// A pidfd for the child: readable once it has ended (close-on-exec).
    int pidfd = -1;
};

/// Starts a program. Error: why it could not be started (the system's text).
core::Result<Child> spawn(const SpawnOptions& options);

/// Starts a program that nobody waits for; it is reaped in the background. Error: why it could
/// not be started.
core::Status start_detached(const SpawnOptions& options);

}  // namespace quelmo::platform::process
