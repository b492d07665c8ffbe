// Headset tracking in this process, against the fake runtime and a real `vrmonitor` process,
// with short intervals.
#include "openvr/tracking.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "core/events.hpp"
#include "game_input/settings.hpp"
#include "openvr/events.hpp"
#include "processes/process_list.hpp"
#include "support/fake_openvr.hpp"
#include "support/named_program.hpp"
#include "support/recording_app.hpp"
#include "support/run.hpp"

namespace quelmo::openvr {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::run;

const std::string kInactive = R"(open-vr-status-updated-event "Inactive")";
const std::string kInitialized = R"(open-vr-status-updated-event "Initialized")";

// The process list is read again for each check: the checks come every 200 ms here.
class FreshProcessList : public ::testing::Environment {
public:
    void SetUp() override { processes::max_snapshot_age.set(50ms); }
};
[[maybe_unused]] const auto* const kFreshProcessList = ::testing::AddGlobalTestEnvironment(new FreshProcessList);

class HeadsetTracking : public ::testing::Test {
protected:
    test::RecordingApp& app = test::RecordingApp::installed();
    test::FakeOpenVR& fake = test::FakeOpenVR::use();

    void SetUp() override {
        poll_interval.set(300ms);
        monitor_check_interval.set(200ms);
        init_delay.set(20ms);
        quit_recheck_delay.set(1s);
        app.take();
    }
    void TearDown() override {
        run(stop_openvr_task());
        poll_interval.reset();
        monitor_check_interval.reset();
        init_delay.reset();
        quit_recheck_delay.reset();
    }

    static std::int64_t yaw_stamp() { return run(game_input::read_game_input_values()).yaw_updated_at; }
};

TEST_F(HeadsetTracking, TheFirstYawComesInTheCycleThatReportsInitialized) {
    fake.set_headset(90.0);
    const std::int64_t before = yaw_stamp();
    test::NamedProgram monitor("vrmonitor");
    run(start_openvr_task());
    ASSERT_TRUE(app.wait_for(kInitialized));
    const auto initialized = Clock::now();
    while (yaw_stamp() == before && Clock::now() - initialized < 1s) std::this_thread::sleep_for(1ms);
    // The next cycle would come 300 ms later.
    EXPECT_LT(Clock::now() - initialized, 150ms);
    EXPECT_EQ(run(game_input::read_game_input_values()).yaw, 270.0);
}

TEST_F(HeadsetTracking, AnInvalidHeadsetPoseStoresNoYaw) {
    fake.set_headset(90.0, /*valid=*/false);
    fake.set_others_valid(true);
    const std::int64_t before = yaw_stamp();
    test::NamedProgram monitor("vrmonitor");
    run(start_openvr_task());
    ASSERT_TRUE(app.wait_for(kInitialized));
    std::this_thread::sleep_for(700ms);  // two more pose reads
    EXPECT_EQ(yaw_stamp(), before);
}

TEST_F(HeadsetTracking, ALostSystemInterfaceEndsTheLinkLikeTheQuitEvent) {
    test::NamedProgram monitor("vrmonitor");
    run(start_openvr_task());
    ASSERT_TRUE(app.wait_for(kInitialized));
    app.take();
    fake.crash(true);
    ASSERT_TRUE(app.wait_for(kInactive, 2s));
    EXPECT_EQ(run(openvr_status()), OpenVRStatus::Inactive);
    // The runtime is shut down right after the status went out.
    const auto reported = Clock::now();
    while (fake.shutdown_calls() == 0 && Clock::now() - reported < 2s) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(fake.shutdown_calls(), 1);
    // The runtime recovers; the next start comes after the pause of a quit, not at once.
    const auto lost = Clock::now();
    fake.crash(false);
    ASSERT_TRUE(app.wait_for(kInitialized, 5s));
    EXPECT_GE(Clock::now() - lost, 900ms);
}

// A stop while the task waits in a runtime call that outlasts the stop's limit: the runtime the
// call started is shut down once the task has ended, not before and not never.
TEST_F(HeadsetTracking, AStopWaitsForTheTaskBeforeShuttingTheRuntimeDown) {
    test::NamedProgram monitor("vrmonitor");
    fake.block_init(true);
    run(start_openvr_task());
    if (!fake.wait_for_blocked_init()) {
        fake.block_init(false);
        FAIL() << "no start came";
    }
    std::thread release([this] {
        std::this_thread::sleep_for(1500ms);  // past the task's stop limit of 1 s
        fake.block_init(false);
    });
    run(stop_openvr_task());
    release.join();
    EXPECT_EQ(fake.init_calls(), 1);
    EXPECT_EQ(fake.shutdown_calls(), 1);
    EXPECT_EQ(run(openvr_status()), OpenVRStatus::Inactive);
}

}  // namespace
}  // namespace quelmo::openvr
