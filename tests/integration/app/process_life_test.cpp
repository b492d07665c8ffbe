// The program's life as a user sees it: command line, exit codes, log file, panics.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/child_process.hpp"
#include "support/xvfb_display.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quelmo::test::built_program;
using quelmo::test::ChildProcess;
using quelmo::test::XvfbDisplay;

namespace {

struct TempDir {
    fs::path path;
    TempDir() {
        char tmpl[] = "/tmp/quelmo-test-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path); }
};

std::string read_all(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string read_stdout(ChildProcess& child, std::chrono::milliseconds timeout) {
    std::string out;
    while (auto line = child.read_line(timeout)) out += *line + "\n";
    return out;
}

}  // namespace

TEST(CommandLine, BadOptionsExitWithTwoAndTouchNoLogDirectory) {
    for (const char* option : {"--bogus", "--debug=true", "--debug=false"}) {
        TempDir home;
        ChildProcess quelmo({built_program("quelmo"), option}, {{"XDG_DATA_HOME", home.path.string()}});
        EXPECT_EQ(quelmo.wait(10s), 2) << option;
        EXPECT_FALSE(quelmo.read_stderr().empty()) << option;
        EXPECT_TRUE(fs::is_empty(home.path)) << option;
    }
}

TEST(CommandLine, HelpAndVersionExitWithZero) {
    ChildProcess version({built_program("quelmo"), "--version"});
    EXPECT_EQ(read_stdout(version, 5s), "quelmo 0.2.6\n");
    EXPECT_EQ(version.wait(5s), 0);
    ChildProcess help({built_program("quelmo"), "--help"});
    EXPECT_NE(read_stdout(help, 5s).find("--debug"), std::string::npos);
    EXPECT_EQ(help.wait(5s), 0);
}

// A run writes the level line in UTC to the log file, shows Debug lines only with --debug,
// and ends with code 0 on SIGTERM or SIGINT after recording "app_exited".
TEST(ProcessLife, LogsLevelAndEndsCleanlyOnTerminate) {
    XvfbDisplay display;
    for (const auto& [debug, signal] : {std::pair{false, SIGTERM}, std::pair{true, SIGINT}}) {
        TempDir home;
        std::vector<std::string> argv = {built_program("quelmo")};
        if (debug) argv.push_back("--debug");
        ChildProcess quelmo(argv, {{"XDG_DATA_HOME", home.path.string()},
                                   {"TZ", "America/Los_Angeles"},
                                   {"DISPLAY", display.name()},
                                   {"WAYLAND_DISPLAY", ""},
                                   {"NO_AT_BRIDGE", "1"}});
        auto first = quelmo.read_line(10s);
        ASSERT_TRUE(first.has_value());
        EXPECT_NE(first->find(debug ? "[quelmo_lib][INFO] Log Level set to: Debug"
                                    : "[quelmo_lib][INFO] Log Level set to: Info"),
                  std::string::npos);
        const std::time_t now = std::time(nullptr);
        std::tm utc{};
        gmtime_r(&now, &utc);
        char date[16];
        std::strftime(date, sizeof date, "[%Y-%m-%d]", &utc);
        EXPECT_EQ(first->substr(0, 12), date);
        quelmo.signal(signal);
        EXPECT_EQ(quelmo.wait(10s), 0) << signal;
        const std::string log = read_all(home.path / "app.quelmo.desktop/logs/quelmo-log.log");
        EXPECT_NE(log.find("Log Level set to:"), std::string::npos);
        // With no usage-events endpoint configured the queue is dropped with one Debug line.
        EXPECT_EQ(log.find("[DEBUG]") != std::string::npos, debug) << log;
    }
}

// Without a display the shell cannot be built: a main-thread panic, exit code 101.
TEST(ProcessLife, NoDisplayEndsWithCode101) {
    TempDir home;
    ChildProcess quelmo({built_program("quelmo")},
                        {{"XDG_DATA_HOME", home.path.string()}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
    EXPECT_EQ(quelmo.wait(20s), 101);
    EXPECT_NE(quelmo.read_stderr().find("the shell cannot be built"), std::string::npos);
}

TEST(PanicReport, TaskPanicIsReportedAndOtherTasksKeepRunning) {
    // panic.log goes beside the executable: run a copy from a folder of its own.
    TempDir home;
    const fs::path exe = home.path / "panic-probe";
    fs::copy_file(built_program("tests/tools/panic-probe"), exe);
    const fs::path report = home.path / "panic.log";
    ChildProcess probe({exe.string(), "task"}, {{"XDG_DATA_HOME", home.path.string()}});
    const auto started = std::chrono::steady_clock::now();
    const std::string out = read_stdout(probe, 5s);
    EXPECT_EQ(probe.wait(5s), 0);
    const std::string err = probe.read_stderr();

    EXPECT_NE(
        out.find("Uploading panic data to the usage-events service: probe task panic (tests/tools/panic_probe.cpp:"),
        std::string::npos)
        << out;
    EXPECT_NE(out.find("Writing panic log to " + report.string()), std::string::npos) << out;
    EXPECT_NE(out.find("usage event \"native_panic\""), std::string::npos) << out;
    EXPECT_NE(out.find("tick 10"), std::string::npos) << "heartbeat stopped:\n" << out;
    EXPECT_NE(err.find("panicked at tests/tools/panic_probe.cpp:"), std::string::npos) << err;
    EXPECT_GE(std::chrono::steady_clock::now() - started, 2s);

    const std::string text = read_all(report);
    EXPECT_EQ(text.rfind("probe task panic (tests/tools/panic_probe.cpp:", 0), 0u) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
}

// On the main thread, and in a callback from GLib (which it must not unwind through): the
// report, then the program's cleanup (halts and stops), the standard message two seconds after
// the report, and exit code 101.
TEST(PanicReport, MainThreadPanicCleansUpAndEndsWithCode101) {
    for (const std::string mode : {"main", "callback"}) {
        TempDir home;
        const fs::path exe = home.path / "panic-probe";
        fs::copy_file(built_program("tests/tools/panic-probe"), exe);
        const auto started = std::chrono::steady_clock::now();
        ChildProcess probe({exe.string(), mode}, {{"XDG_DATA_HOME", home.path.string()}});
        const std::string out = read_stdout(probe, 10s);
        EXPECT_EQ(probe.wait(10s), 101) << mode;
        EXPECT_GE(std::chrono::steady_clock::now() - started, 2s) << mode;
        const auto reported = out.find("Uploading panic data to the usage-events service: probe " + mode + " panic");
        EXPECT_NE(reported, std::string::npos) << out;
        EXPECT_GT(out.find("cleanup ran"), reported) << out;
        EXPECT_NE(probe.read_stderr().find("panicked at tests/tools/panic_probe.cpp:"), std::string::npos) << mode;
    }
}
