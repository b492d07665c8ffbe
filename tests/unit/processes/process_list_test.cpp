#include "processes/process_list.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "platform/process/process_table.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

bool running(std::string_view name, bool refresh) {
    return boost::asio::co_spawn(quelmo::core::executor(), quelmo::processes::is_process_running(name, refresh),
                                 boost::asio::use_future)
        .get();
}

// Checks until `holds` does, for a few seconds at most; false when it never did.
template <class Check>
bool eventually(Check holds) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!holds()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// A launcher script that, once it reads a line, puts a copy of sleep under another name in its
// place with exec, as launcher scripts and Wine do when a program starts. Both names are this
// run's own.
struct ExecingLauncher {
    static std::string name_of(char role) { return "qpl" + std::to_string(getpid()) + role; }

    quelmo::test::TempDir dir;
    std::unique_ptr<quelmo::test::ChildProcess> process;

    ExecingLauncher() {
        const fs::path program = dir.path / name_of('p');
        const fs::path script = dir.path / name_of('l');
        fs::copy_file("/bin/sleep", program);
        std::ofstream(script) << "#!/bin/sh\nread line\nexec '" << program.string() << "' 30\n";
        fs::permissions(script, fs::perms::owner_all);
        process = std::make_unique<quelmo::test::ChildProcess>(std::vector<std::string>{script.string()});
    }
    void exec_program() { process->write_line("go"); }
    // Its name as the kernel has it now, read apart from the process list.
    std::string name() const {
        std::ifstream comm("/proc/" + std::to_string(process->pid()) + "/comm");
        std::string line;
        std::getline(comm, line);
        return line;
    }
};

}  // namespace

// A program started under a name shows up by that exact name once the snapshot is older than
// its age limit (about a second), without a refresh asked for, and is gone after it ended.
TEST(ProcessList, SeesProgramsByExactNameOnceTheSnapshotIsOld) {
    char tmpl[] = "/tmp/quelmo-proc-XXXXXX";
    const fs::path dir = mkdtemp(tmpl);
    // A name of this run's own: other suites start programs named like the VR runtime's monitor.
    const std::string name = "qpl" + std::to_string(getpid());
    std::string upper = name;
    upper[0] = 'Q';
    const fs::path program = dir / name;
    fs::copy_file("/bin/sleep", program);

    EXPECT_FALSE(running(name, false));
    {
        quelmo::test::ChildProcess monitor({program.string(), "30"});
        bool seen = false;
        const auto deadline = std::chrono::steady_clock::now() + 3s;
        while (!seen && std::chrono::steady_clock::now() < deadline) {
            seen = running(name, false);
            if (!seen) std::this_thread::sleep_for(100ms);
        }
        EXPECT_TRUE(seen);
        EXPECT_FALSE(running(upper, true));
        EXPECT_FALSE(running(name.substr(0, 4), true));
        EXPECT_FALSE(running(name + ".exe", true));
    }
    EXPECT_FALSE(running(name, true));
    fs::remove_all(dir);
}

// The kernel keeps only the first 15 bytes of a name: a program with a longer name is found by
// its whole name, and not by a shorter part of it.
TEST(ProcessList, FindsProgramsWhoseNamesTheKernelCuts) {
    char tmpl[] = "/tmp/quelmo-proc-XXXXXX";
    const fs::path dir = mkdtemp(tmpl);
    const std::string name = "qpl" + std::to_string(getpid()) + "-with-a-long-name";
    ASSERT_GT(name.size(), 15u);
    const fs::path program = dir / name;
    fs::copy_file("/bin/sleep", program);
    {
        quelmo::test::ChildProcess monitor({program.string(), "30"});
        bool seen = false;
        const auto deadline = std::chrono::steady_clock::now() + 3s;
        while (!seen && std::chrono::steady_clock::now() < deadline) {
            seen = running(name, true);
            if (!seen) std::this_thread::sleep_for(50ms);
        }
        EXPECT_TRUE(seen);
        EXPECT_FALSE(running(name.substr(0, 14), true));
    }
    fs::remove_all(dir);
}

// A program that its launcher replaced with exec soon after it started is found by its new name
// and no longer by the launcher's, though the list had its pid already.
TEST(ProcessList, FindsAProgramByTheNameItTookWithExec) {
    const std::string launcher = ExecingLauncher::name_of('l');
    const std::string program = ExecingLauncher::name_of('p');
    ExecingLauncher start;
    EXPECT_TRUE(eventually([&] { return running(launcher, true); }));
    start.exec_program();
    EXPECT_TRUE(eventually([&] { return running(program, true); }));
    EXPECT_FALSE(running(launcher, true));
}

// Past its young age, a process keeps the name the list first read for it, and leaves the list
// when it ends.
TEST(ProcessList, KeepsTheNameOfAnOldProcessUntilItEnds) {
    const std::string launcher = ExecingLauncher::name_of('l');
    const std::string program = ExecingLauncher::name_of('p');
    quelmo::platform::young_process_age.set(0ms);
    {
        ExecingLauncher start;
        // Listed first once it runs the script, not in the moment between fork and exec.
        EXPECT_TRUE(eventually([&] { return start.name() == launcher; }));
        EXPECT_TRUE(running(launcher, true));
        start.exec_program();
        EXPECT_TRUE(eventually([&] { return start.name() == program; }));
        EXPECT_TRUE(running(launcher, true));
        EXPECT_FALSE(running(program, true));
    }
    EXPECT_FALSE(running(launcher, true));
    quelmo::platform::young_process_age.reset();
}
