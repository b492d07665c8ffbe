// Children start clean: nothing blocked, nothing of ours inherited beyond 0-2.
#include "platform/process/spawn.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

using quelmo::platform::process::spawn;

std::string read_all(int fd) {
    std::string out;
    char buffer[512];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
    return out;
}

TEST(Spawn, ChildHasAnEmptySignalMaskAndOnlyTheStandardDescriptors) {
    // What a parent thread might have blocked, and a descriptor that is not close-on-exec.
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGINT);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    const int leaky = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(leaky, 3);

    auto child =
        spawn({.argv = {"/bin/sh", "-c", "grep SigBlk /proc/self/status; ls /proc/self/fd | sort -n | tr '\\n' ' '"},
               .own_process_group = true,
               .pipe_stdout = true});
    pthread_sigmask(SIG_UNBLOCK, &blocked, nullptr);
    ::close(leaky);
    ASSERT_TRUE(child.ok()) << child.error();
    const std::string out = read_all(child->stdout_fd);
    int status = 0;
    ASSERT_EQ(::waitpid(child->pid, &status, 0), child->pid);
    EXPECT_NE(out.find("SigBlk:\t0000000000000000"), std::string::npos) << out;
    // ls lists its own descriptors (the shell's would show the pipes of the pipeline while it
    // forks); it opens one more for the folder it reads.
    EXPECT_NE(out.find("\n0 1 2 "), std::string::npos) << out;
    EXPECT_EQ(out.find(" 4 "), std::string::npos) << out;
    EXPECT_EQ(::getpgid(child->pid), -1);  // reaped; the group was its own while it ran
    EXPECT_GE(child->pidfd, 0);
    ::close(child->stdout_fd);
    ::close(child->pidfd);
}

TEST(Spawn, AMissingProgramIsAnErrorNotAChild) {
    auto child = spawn({.argv = {"/nonexistent/quelmo-no-such-program"}});
    ASSERT_FALSE(child.ok());
    EXPECT_EQ(child.error(), "No such file or directory");
    EXPECT_FALSE(spawn({.argv = {}}).ok());
}

}  // namespace
