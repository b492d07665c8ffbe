#include "processes/process_list.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <filesystem>
#include <string>

#include "support/child_process.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

bool running(std::string_view name, bool refresh) {
    return boost::asio::co_spawn(quelmo::core::executor(), quelmo::processes::is_process_running(name, refresh),
                                 boost::asio::use_future)
        .get();
}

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
