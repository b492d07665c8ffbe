// The helper's control with the fake helper as a real child process: its two argument forms,
// what it inherits, its lines, and restarts after it ended by itself.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/ip/udp.hpp>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/json_forms.hpp"
#include "core/runtime.hpp"
#include "lullmerevr_oscquery/client.hpp"
#include "lullmerevr_oscquery/mdns_sidecar.hpp"
#include "support/fake_mdns.hpp"
#include "support/log_lines.hpp"
#include "support/run.hpp"

using quelmo::core::Json;
using quelmo::test::run;
using namespace std::chrono_literals;
namespace oscquery = lullmerevr_oscquery;

namespace {

// The fake mDNS helper's path, run as a real child process.
const std::string kFake = quelmo::test::kFakeMdnsHelper;

// Checks condition every 20 ms until it holds or limit passes; one more check after the deadline
// lets a condition that turns true right at the limit still count.
template <class F>
bool eventually(F condition, std::chrono::milliseconds limit = 5000ms) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return condition();
}

// Signal 0 delivers nothing and only tests whether the pid can be signalled; a reaped child fails,
// but a zombie still counts as alive.
bool alive(int pid) { return ::kill(pid, 0) == 0; }

class SidecarControl : public ::testing::Test {
protected:
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("quelmo-sidecar-" + std::to_string(::getpid()));
    quelmo::test::LogLines log;

    void SetUp() override {
        std::filesystem::create_directories(dir);
        ::setenv("FAKE_MDNS_RECORD", (dir / "runs").c_str(), 1);
        // The short first pause gives the "restarting in 100 ms" lines and keeps restarts and ends
        // within the 5 s waits.
        oscquery::sidecar_restart_first_delay.set(100ms);
        oscquery::sidecar_kill_delay.set(300ms);
    }
    void TearDown() override {
        // Shutdown comes first so no helper is still writing into dir when it is removed.
        run(oscquery::sidecar_shutdown());
        std::filesystem::remove_all(dir);
    }

    // One JSON object per run, in start order.
    std::vector<Json> runs() { return quelmo::test::fake_mdns_runs(dir / "runs"); }
    // Waits up to 5 s for at least count recorded runs.
    bool runs_reach(std::size_t count) {
        return eventually([&] { return runs().size() >= count; });
    }
};

}  // namespace

TEST_F(SidecarControl, ArgumentFormsFollowAdvertisingAndNoSocketIsInherited) {
    // A socket of ours that is not close-on-exec, as Asio's are.
    boost::asio::ip::udp::socket socket(quelmo::core::io(),
                                        boost::asio::ip::udp::endpoint(boost::asio::ip::udp::v4(), 0));
    // The first init starts the plain form: run 0.
    ASSERT_TRUE(run(oscquery::oscquery_client_init(kFake)).ok());
    ASSERT_TRUE(runs_reach(1));
    // A second init returns ok at once even with a path that does not exist; no new run starts, as
    // the final count of 3 shows.
    EXPECT_TRUE(run(oscquery::oscquery_client_init("/nonexistent")).ok()) << "a second init succeeds at once";

    // Advertising replaces the running helper with the advertising form (run 1); unadvertising
    // replaces that with the plain form again (run 2).
    ASSERT_TRUE(run(oscquery::sidecar_advertise(9000, 9001, "Quelmo Test")).ok());
    ASSERT_TRUE(runs_reach(2));
    ASSERT_TRUE(run(oscquery::sidecar_unadvertise()).ok());
    ASSERT_TRUE(runs_reach(3));

    const auto all = runs();
    const std::string pid = std::to_string(::getpid());
    // The first argument is this test process's pid; the advertising form adds both ports and the
    // name as separate arguments, so a name with a space stays one argument.
    EXPECT_EQ(all[0]["argv"], Json::array({pid}));
    EXPECT_EQ(all[1]["argv"], Json::array({pid, "9000", "9001", "Quelmo Test"}));
    EXPECT_EQ(all[2]["argv"], Json::array({pid}));
    for (const auto& r : all) {
        EXPECT_EQ(r["pgid"], r["pid"]) << "each run leads its own process group";
        for (const auto& [fd, target] : r["fds"].items())
            EXPECT_EQ(target.get<std::string>().find("socket:"), std::string::npos) << "descriptor " << fd;
    }
    // Replaced runs are ended; the current one runs until the shutdown.
    EXPECT_TRUE(eventually([&] { return !alive(all[0]["pid"]) && !alive(all[1]["pid"]); }));
    // Signal 15 is SIGTERM: the replaced runs were ended, not left to exit.
    EXPECT_TRUE(log.saw("MDNS sidecar exited: signal: 15"));
    EXPECT_TRUE(alive(all[2]["pid"]));
    // Shutdown ends the current run and starts no other; the count stays at 3.
    run(oscquery::sidecar_shutdown());
    EXPECT_TRUE(eventually([&] { return !alive(all[2]["pid"]); }));
    EXPECT_EQ(runs().size(), 3u);
}

TEST_F(SidecarControl, LinesEndedByCrLfOrByTheStreamAreRead) {
    ::setenv("FAKE_MDNS_OUTPUT",
             "VRC_OSC_ADDR_DISCOVERY 10.0.0.2:+9000\\r\\nVRC_OSC_ADDR_DISCOVERY 10.0.0.5:70000\\n"
             "VRC_OSCQUERY_ADDR_DISCOVERY 10.0.0.2:9001",
             1);
    // It ends after writing: the last line has no LF and ends with the stream.
    ::setenv("FAKE_MDNS_EXIT", "0", 1);
    ASSERT_TRUE(run(oscquery::oscquery_client_init(kFake)).ok());
    EXPECT_TRUE(eventually([] { return run(oscquery::oscquery_vrchat_osc_address()) == "10.0.0.2:9000"; }));
    // This line had no LF and is read when the stream ends.
    EXPECT_TRUE(eventually([] { return run(oscquery::oscquery_vrchat_oscquery_address()) == "10.0.0.2:9001"; }));
    // 70000 is above the 65535 port range, so the line is logged and does not replace the address.
    EXPECT_TRUE(log.saw("[lullmerevr_oscquery::client][ERROR] Invalid VRC_OSC_ADDR_DISCOVERY port: 70000"));
}

TEST_F(SidecarControl, BytesThatAreNotUtf8StopTheRunWhichRestartsKeepingTheEndpoints) {
    ::setenv("FAKE_MDNS_OUTPUT",
             "VRC_OSC_ADDR_DISCOVERY 127.0.0.1:9000\\n\\xff\\xfe\\nVRC_OSC_ADDR_DISCOVERY 127.0.0.1:1\\n", 1);
    // The output is a good line, a line of bytes that are not UTF-8, then a second address.
    ASSERT_TRUE(run(oscquery::oscquery_client_init(kFake)).ok());
    EXPECT_TRUE(
        log.saw("[lullmerevr_oscquery::mdns_sidecar][ERROR] Failed to read line from MDNS sidecar. Forcing MDNS "
                "sidecar to quit. Details: stream did not contain valid UTF-8"));
    EXPECT_TRUE(log.saw("[OSCQUERY-MDNS] Stopped MDNS sidecar"));
    EXPECT_TRUE(log.saw("MDNS sidecar ended unexpectedly; restarting in 100 ms"));
    ASSERT_TRUE(runs_reach(2)) << "restarted after the pause";
    EXPECT_EQ(run(oscquery::oscquery_vrchat_osc_address()), "127.0.0.1:9000") << "no line after the bad one was read";
}

TEST_F(SidecarControl, ARunThatExitsIsRestartedAfterADoublingPause) {
    ::setenv("FAKE_MDNS_EXIT", "3", 1);
    ASSERT_TRUE(run(oscquery::oscquery_client_init(kFake)).ok());
    // The pause doubles after each unexpected end: 100, 200, then 400 ms.
    EXPECT_TRUE(log.saw("MDNS sidecar exited: exit code: 3"));
    EXPECT_TRUE(log.saw("[WARN] MDNS sidecar ended unexpectedly; restarting in 100 ms", 5000ms));
    EXPECT_TRUE(log.saw("[WARN] MDNS sidecar ended unexpectedly; restarting in 200 ms", 5000ms));
    EXPECT_TRUE(log.saw("[WARN] MDNS sidecar ended unexpectedly; restarting in 400 ms", 5000ms));
    ASSERT_TRUE(runs_reach(3));

    // Advertising meanwhile starts a run at once, and the pending restart is dropped.
    ::unsetenv("FAKE_MDNS_EXIT");
    // FAKE_MDNS_EXIT was unset just before, so this run stays up; its 4-element argv marks the
    // advertising form.
    ASSERT_TRUE(run(oscquery::sidecar_advertise(1, 2, "x")).ok());
    ASSERT_TRUE(eventually([&] { return runs().back()["argv"].size() == 4; }));
    const std::size_t after_advertise = runs().size();
    // One second is longer than the 800 ms pause that would follow 400 ms, so an unchanged count
    // shows the pending restart was dropped.
    std::this_thread::sleep_for(1000ms);
    EXPECT_EQ(runs().size(), after_advertise);
    EXPECT_EQ(runs().back()["argv"].size(), 4u);
}

// The helper says whether mDNS works at each start of a run and at each change; the log tells
// it once when mDNS goes and once when it comes back, however often the runs repeat it.
TEST_F(SidecarControl, MdnsGoingAndComingBackIsToldOnceEach) {
    // Expected log lines are matched by how lines end, so any prefix the log adds does not matter.
    const std::string no_daemon =
        "[lullmerevr_oscquery::mdns_sidecar][WARN] mDNS is unavailable because the Avahi daemon is not running: VRChat "
        "will not be found on its own, and the OSC server is not advertised to it. Start the daemon (sudo systemctl "
        "enable --now avahi-daemon); the README's section \"Pointing it at the game\" says more";
    const std::string back =
        "[lullmerevr_oscquery::mdns_sidecar][INFO] mDNS is available again: VRChat can be found "
        "on its own";
    const std::string client_failed =
        "[lullmerevr_oscquery::mdns_sidecar][WARN] mDNS is unavailable because the Avahi client failed (the helper's "
        "error output says why): VRChat will not be found on its own, and the OSC server is not advertised to it";
    const auto output = dir / "output";
    // Renamed into place: the fake reads the file before every write and must never see half a line.
    const auto say = [&](const std::string& line) {
        std::ofstream(dir / "next") << line << "\n";
        std::filesystem::rename(dir / "next", output);
    };
    // Counts log lines ending with wanted, to tell a message logged once from one repeated by each
    // run.
    const auto count = [&](const std::string& wanted) {
        const auto lines = log.lines();
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.ends_with(wanted); });
    };
    ::setenv("FAKE_MDNS_OUTPUT_FILE", output.c_str(), 1);
    ::setenv("FAKE_MDNS_REPEAT", "0.05", 1);

    // mDNS is available before the first run starts.
    say("MDNS_AVAILABLE");
    ASSERT_TRUE(run(oscquery::oscquery_client_init(kFake)).ok());
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(count(back), 0) << "available from the start is nothing to tell";

    say("MDNS_UNAVAILABLE NO_DAEMON");
    EXPECT_TRUE(log.saw(no_daemon));
    // A new run in the advertising form says it again: still one line.
    ASSERT_TRUE(run(oscquery::sidecar_advertise(9000, 9001, "Quelmo Test")).ok());
    ASSERT_TRUE(runs_reach(2));
    std::this_thread::sleep_for(300ms);
    // The advertising run reports no daemon again, yet the log still holds one such line.
    EXPECT_EQ(count(no_daemon), 1);

    say("MDNS_AVAILABLE");
    EXPECT_TRUE(log.saw(back));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(count(back), 1);

    // mDNS goes away again for another reason, which gets its own line.
    say("MDNS_UNAVAILABLE AVAHI_ERROR");
    EXPECT_TRUE(log.saw(client_failed));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(count(client_failed), 1);
    // The earlier no-daemon line is not repeated by the new change.
    EXPECT_EQ(count(no_daemon), 1);
    EXPECT_TRUE(run(oscquery::oscquery_vrchat_osc_address()) == std::nullopt) << "no endpoint came of them";
}

TEST_F(SidecarControl, InitRefusesAPathThatIsNoFile) {
    // A directory and a missing path both give MDNSExecutableNotFound, and no run starts.
    for (const std::string& path : {dir.string(), (dir / "missing").string()}) {
        auto result = run(oscquery::oscquery_client_init(path));
        ASSERT_FALSE(result.ok()) << path;
        EXPECT_EQ(result.error(),
                  oscquery::OSCQueryError::from_init(oscquery::OSCQueryInitError::MDNSExecutableNotFound));
    }
    EXPECT_TRUE(log.saw("[ERROR] Could not set the MDNS sidecar executable path: MDNSExecutableNotFound"));
    EXPECT_TRUE(runs().empty());
    // A program that cannot be run: the start's own line, then the client's.
    const auto plain = dir / "not-executable";
    // The temporary stream closes the file at the end of the statement, before init; it has no
    // execute permission, so it passes the file check but fails to spawn.
    std::ofstream(plain) << "#!/bin/sh\n";
    auto result = run(oscquery::oscquery_client_init(plain.string()));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), oscquery::OSCQueryError::from_init(oscquery::OSCQueryInitError::MDNSInitFailed));
    EXPECT_TRUE(log.saw("Failed to start sidecar: Spawn failed: Permission denied"));
    EXPECT_TRUE(log.saw("Could not start the MDNS Sidecar: \"SPAWN_FAILED\""));
}
