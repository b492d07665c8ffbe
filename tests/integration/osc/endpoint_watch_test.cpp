// VRChat's endpoints as the UI sees them: the OSC module started in this process with the fake
// mDNS helper, its events caught by a recording application handle.
#include "osc/endpoint_watch.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/app_handle.hpp"
#include "core/events.hpp"
#include "core/module.hpp"
#include "lullmerevr_oscquery/client.hpp"
#include "lullmerevr_oscquery/mdns_sidecar.hpp"
#include "osc/send.hpp"
#include "support/fake_mdns.hpp"
#include "support/log_lines.hpp"
#include "support/run.hpp"
#include "support/udp_peer.hpp"

namespace quelmo::osc {
// Declared here to start and stop the OSC module.
core::Module module();
}

using quelmo::test::run;
using namespace std::chrono_literals;

namespace {

const std::string kFake = quelmo::test::kFakeMdnsHelper;

// Records each emitted event as "name payload"; the mutex guards the list, since the module emits
// while the test thread reads it.
class RecordingApp final : public quelmo::core::AppHandle {
public:
    std::string version() const override { return "0.2.6"; }
    std::string emit(std::string_view name, const std::string& payload) override {
        std::lock_guard lock(mutex_);
        events_.push_back(std::string(name) + " " + payload);
        return {};
    }
    bool open_devtools(std::string_view) override { return false; }
    void request_exit(int) override {}
    std::vector<std::string> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> events_;
};

class EndpointWatch : public ::testing::Test {
protected:
    std::shared_ptr<RecordingApp> app = std::make_shared<RecordingApp>();
    quelmo::test::LogLines log;
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("quelmo-watch-" + std::to_string(::getpid()));

    void SetUp() override {
        std::filesystem::create_directories(dir);
        // Installed globally so the module's events reach this recorder.
        quelmo::core::global_app_handle().set(app);
        quelmo::core::mount_event_registry(quelmo::core::event_registry({quelmo::osc::module()}));
        // A 100 ms watch and a 600 ms endpoint age let the silence case clear both endpoints
        // within the 5 s waits.
        quelmo::osc::endpoint_watch_interval.set(100ms);
        lullmerevr_oscquery::endpoint_max_age.set(600ms);
        lullmerevr_oscquery::sidecar_kill_delay.set(300ms);
        ::setenv("FAKE_MDNS_OUTPUT_FILE", lines().c_str(), 1);
        ::setenv("FAKE_MDNS_REPEAT", "0.1", 1);
        // An empty report exists before the module starts, so the fake always finds the file.
        report("");
    }
    void TearDown() override {
        run(quelmo::osc::module().stop());
        std::filesystem::remove_all(dir);
    }
    std::filesystem::path lines() const { return dir / "lines"; }
    // Written beside the file and renamed into place, so the fake never reads a half-written
    // report.
    void report(const std::string& text) {
        std::ofstream(lines().string() + ".new") << text;
        std::filesystem::rename(lines().string() + ".new", lines());
    }
    // Checks every 20 ms for up to 5 s and returns whatever arrived, so the size assertions show a
    // shortfall.
    std::vector<std::string> wait_for_events(std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (app->events().size() < count && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        return app->events();
    }
};

}  // namespace

TEST_F(EndpointWatch, ChangesBecomeOneEventEachAndSilenceClearsThem) {
    ::setenv("QUELMO_MDNS_HELPER", kFake.c_str(), 1);
    run(quelmo::osc::module().start());
    EXPECT_EQ(run(quelmo::osc::vrchat_osc_address()), std::nullopt);
    EXPECT_EQ(run(quelmo::osc::get_vrchat_oscquery_address()), std::nullopt);

    quelmo::test::UdpPeer any(INADDR_ANY);
    const std::string osc = "0.0.0.0:" + std::to_string(any.port());
    report("VRC_OSCQUERY_ADDR_DISCOVERY 127.0.0.1:9001\nVRC_OSC_ADDR_DISCOVERY " + osc + "\n");
    auto events = wait_for_events(2);
    ASSERT_EQ(events.size(), 2u);
    // The OSC event comes first, though the report lists the OSCQuery endpoint first.
    EXPECT_EQ(events[0], "vr-chat-osc-address-updated-event \"" + osc + "\"");
    EXPECT_EQ(events[1], "vr-chat-osc-query-address-updated-event \"127.0.0.1:9001\"");
    EXPECT_TRUE(log.saw("[quelmo_lib::osc][INFO] [Core] VRChat OSC address: Some(\"" + osc + "\")"));
    EXPECT_EQ(run(quelmo::osc::vrchat_osc_address()), osc);
    EXPECT_EQ(run(quelmo::osc::get_vrchat_oscquery_address()), "127.0.0.1:9001");
    const auto send = [&] { return run(quelmo::osc::osc_send_command(osc, "/a", {}, {})); };
    EXPECT_TRUE(send().ok());
    EXPECT_TRUE(any.next());

    // The same report again sends nothing.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(app->events().size(), 2u);

    // A new OSC endpoint: one event of its kind.
    report("VRC_OSCQUERY_ADDR_DISCOVERY 127.0.0.1:9001\nVRC_OSC_ADDR_DISCOVERY 127.0.0.1:9002\n");
    events = wait_for_events(3);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[2], "vr-chat-osc-address-updated-event \"127.0.0.1:9002\"");

    // VRChat gone: nothing reported any more, both are forgotten and the old address refused.
    report("");
    events = wait_for_events(5);
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[3], "vr-chat-osc-address-updated-event null");
    EXPECT_EQ(events[4], "vr-chat-osc-query-address-updated-event null");
    EXPECT_TRUE(log.saw("[Core] VRChat OSC address: None"));
    EXPECT_EQ(run(quelmo::osc::vrchat_osc_address()), std::nullopt);
    // The same send that worked while the address was reported is now refused.
    auto refused = run(quelmo::osc::osc_send_command(osc, "/a", {}, {}));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "INVALID_ADDRESS");
}

TEST_F(EndpointWatch, WithoutTheHelperTheClientFailsAndNothingIsWatched) {
    ::setenv("QUELMO_MDNS_HELPER", (dir / "missing").c_str(), 1);
    run(quelmo::osc::module().start());
    EXPECT_TRUE(
        log.saw("[quelmo_lib::osc][ERROR] [Core] Failed to initialize OSCQuery client: InitError(\n"
                "    MDNSExecutableNotFound,\n)"));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(run(quelmo::osc::vrchat_osc_address()), std::nullopt);
    EXPECT_EQ(run(quelmo::osc::get_vrchat_oscquery_address()), std::nullopt);
    EXPECT_TRUE(app->events().empty());
    // Sending still works: the socket does not depend on the helper.
    quelmo::test::UdpPeer peer;
    // A send to a peer on the loopback address succeeds without any endpoint having been reported.
    EXPECT_TRUE(run(quelmo::osc::osc_send_command("127.0.0.1:" + std::to_string(peer.port()), "/a", {}, {})).ok());
}
