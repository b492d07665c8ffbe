// The runtime binding against the fake runtime library, in this process.
#include "openvr_binding/binding.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <future>
#include <thread>

#include "support/fake_openvr.hpp"

namespace quelmo::openvr_binding {
namespace {

using namespace std::chrono_literals;
using test::FakeOpenVR;

// The environment variable names the library to load. A path that does not exist gives
// Runtime(100), and the detail names the path.
TEST(OpenVRBinding, AMissingLibraryIsInstallationNotFoundAndTheNextStartLoadsIt) {
    if (FakeOpenVR::loaded()) GTEST_SKIP() << "the runtime library is loaded already in this process";
    // The third argument 1 makes setenv overwrite any value already set.
    setenv("QUELMO_OPENVR_LIBRARY", "/nonexistent/libopenvr_api.so", 1);
    auto missing = vr_init(abi::kApplicationBackground);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().debug_text(), "Runtime(100)");
    EXPECT_NE(missing.error().detail.find("/nonexistent/libopenvr_api.so"), std::string::npos)
        << missing.error().detail;

    // Once the fake is in use, a later start succeeds, so the failed load is not kept.
    FakeOpenVR& fake = FakeOpenVR::use();
    auto started = vr_init(abi::kApplicationBackground);
    ASSERT_TRUE(started) << started.error().debug_text();
    EXPECT_NE(vr_system(*started), nullptr);
    vr_shutdown();
    EXPECT_EQ(fake.shutdown_calls(), 1);
}

// Error 108 from the fake's init comes back as Runtime(108). The next start succeeds, so the
// refused one released the binding's lock.
TEST(OpenVRBinding, ARefusedStartGivesTheRuntimesCodeAndFreesTheLock) {
    FakeOpenVR& fake = FakeOpenVR::use();
    fake.set_init_error(108);
    auto refused = vr_init(abi::kApplicationBackground);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().debug_text(), "Runtime(108)");
    fake.set_init_error(0);
    auto started = vr_init(abi::kApplicationBackground);
    EXPECT_TRUE(started);
    vr_shutdown();
}

// While a first start is blocked inside the runtime, a second start returns Busy within a second.
TEST(OpenVRBinding, AStartWhileAnotherRunsIsBusyAtOnce) {
    FakeOpenVR& fake = FakeOpenVR::use();
    fake.block_init(true);
    // std::launch::async puts the first start on its own thread, where it blocks.
    auto first = std::async(std::launch::async, [] { return vr_init(abi::kApplicationBackground); });
    ASSERT_TRUE(fake.wait_for_blocked_init());
    const auto before = std::chrono::steady_clock::now();
    auto second = vr_init(abi::kApplicationBackground);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().debug_text(), "Busy");
    EXPECT_EQ(fake.init_calls(), 1);  // the runtime was not asked
    fake.block_init(false);
    // The first start finishes, successfully, only after it is unblocked.
    EXPECT_TRUE(first.get());
    vr_shutdown();
}

// A runtime that starts but gives no system interface makes the start fail with Runtime(105) and
// is shut down exactly once.
TEST(OpenVRBinding, ARuntimeWithoutTheSystemInterfaceIsShutDownAgain) {
    FakeOpenVR& fake = FakeOpenVR::use();
    fake.set_interface(false);
    auto started = vr_init(abi::kApplicationBackground);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().debug_text(), "Runtime(105)");
    EXPECT_EQ(fake.shutdown_calls(), 1);
}

TEST(OpenVRBinding, PosesAndEvents) {
    FakeOpenVR& fake = FakeOpenVR::use();
    fake.set_others_valid(true);
    auto started = vr_init(abi::kApplicationBackground);
    ASSERT_TRUE(started);
    abi::SystemInterface* system = vr_system(*started);
    ASSERT_NE(system, nullptr);

    // The pose array always has 64 entries. The fake marks the first three devices valid and
    // connected, with device 0's first matrix entry at 1.0, and all the rest as neither.
    const Poses poses = get_device_to_absolute_tracking_poses(*system, abi::kTrackingUniverseStanding, 0.0f);
    ASSERT_EQ(poses.size(), 64u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(poses[i].pose_is_valid && poses[i].device_is_connected) << i;
    EXPECT_EQ(poses[0].device_to_absolute_tracking.m[0][0], 1.0f);
    for (std::size_t i = 3; i < poses.size(); ++i)
        EXPECT_FALSE(poses[i].pose_is_valid || poses[i].device_is_connected) << i;

    // Events come out in queue order, one per call, and an empty queue gives no event.
    EXPECT_FALSE(poll_next_event(*system));
    fake.queue_event(100);
    fake.queue_event(abi::kEventQuit);
    EXPECT_EQ(poll_next_event(*system)->event_type, 100u);
    EXPECT_EQ(poll_next_event(*system)->event_type, abi::kEventQuit);
    EXPECT_FALSE(poll_next_event(*system));

    // The interface is fetched once per start of the runtime, and again when it restarted.
    const int fetched = fake.interface_calls();
    EXPECT_EQ(vr_system(*started), system);
    EXPECT_EQ(fake.interface_calls(), fetched);
    // After the fake crashes, vr_system gives null for the same start handle.
    fake.crash(true);
    EXPECT_EQ(vr_system(*started), nullptr);
    vr_shutdown();
}

}  // namespace
}  // namespace quelmo::openvr_binding
