/*
 * Tests treadmill::get_adapter against a fake adapter put in place with install_adapter, and the
 * adapter slot it fills, read back through lease_adapter. Each test starts and ends with an empty
 * slot, so an adapter stored by one test never answers for the next. The checks cover the returned
 * error code, the log lines caught by LogLines, how often the default adapter is asked for
 * (default_adapter_calls) and how often the fake's power wait runs, for missing, switched-off,
 * failing and powered adapters.
 */
#include "treadmill/adapter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "support/ble_memory_fake.hpp"
#include "support/log_lines.hpp"

namespace treadmill = quelmo::treadmill;
namespace ble = quelmo::ble;
using quelmo::test::LogLines;
using quelmo::test::MemoryAdapter;
using quelmo::test::run;

namespace {

// forget_adapter runs to its end here, so the next get_adapter has to ask for the default adapter
// again.
void empty_adapter_slot() { run(treadmill::forget_adapter()); }

// The adapter the lease gives, or null when none is stored.
ble::Adapter* stored_adapter() {
    // The lease is empty when nothing is stored; otherwise its adapter's address is returned, to
    // be compared with the fake's own pointer.
    return run([]() -> quelmo::core::Task<ble::Adapter*> {
        auto lease = co_await treadmill::lease_adapter();
        co_return lease ? &lease->adapter() : nullptr;
    }());
}

class GetAdapter : public ::testing::Test {
protected:
    void SetUp() override { empty_adapter_slot(); }
    // The wait limit goes back to its default after each test, so a 50 ms limit set by one test
    // never shortens another test's wait.
    void TearDown() override {
        quelmo::test::uninstall_adapter();
        treadmill::adapter_wait_limit.reset();
        empty_adapter_slot();
    }
    LogLines logs;
};

}  // namespace

const std::string kMissingInWords =
    "[quelmo_lib::bt][WARN] No treadmill can be connected: this machine's Bluetooth adapter is off or missing. "
    "`bluetoothctl show` tells whether there is one and whether it is on (Powered: yes); `bluetoothctl power on` "
    "switches it on";

// The UI tries every few seconds: the missing adapter is logged once when it goes missing, its
// code and a line in words, and once when it comes back.
TEST_F(GetAdapter, WithoutAnAdapterFailsLogsOnceAndAsksAgainNextTime) {
    // Only the switched-off adapter further down waits for power, and 50 ms keeps that wait short.
    treadmill::adapter_wait_limit.set(std::chrono::milliseconds(50));
    quelmo::test::install_adapter(nullptr);
    // Nothing is stored after a failure, so each of the three calls asks for the default adapter
    // again, which the count of 3 checks.
    for (int i = 0; i < 3; ++i) {
        auto status = run(treadmill::get_adapter());
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error(), "NO_ADAPTER_FOUND");
    }
    EXPECT_EQ(quelmo::test::default_adapter_calls(), 3);
    // Switched off rather than missing: another code, but no second line in words.
    auto off = std::make_shared<MemoryAdapter>();
    off->set_powered(false);
    quelmo::test::install_adapter(off);
    ASSERT_FALSE(run(treadmill::get_adapter()));
    EXPECT_EQ(stored_adapter(), nullptr);
    EXPECT_TRUE(logs.saw("[quelmo_lib::bt][ERROR] NO_ADAPTER_FOUND"));

    quelmo::test::install_adapter(std::make_shared<MemoryAdapter>());
    ASSERT_TRUE(run(treadmill::get_adapter()));
    EXPECT_TRUE(logs.saw("[quelmo_lib::bt][INFO] The Bluetooth adapter is available again"));
    const auto lines = logs.lines();
    // Counts the log lines that end with the suffix; the size check comes first because compare
    // with a start past the line's end throws.
    const auto count = [&](const std::string& suffix) {
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.size() >= suffix.size() &&
                   line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0;
        });
    };
    // Of the three failed calls only the first logs at ERROR, together with the line in words; the
    // two repeats log at DEBUG.
    EXPECT_EQ(count("[quelmo_lib::bt][ERROR] NO_ADAPTER_FOUND"), 1);
    EXPECT_EQ(count("[quelmo_lib::bt][DEBUG] NO_ADAPTER_FOUND"), 2);
    EXPECT_EQ(count(kMissingInWords), 1);
    EXPECT_EQ(count("[quelmo_lib::bt][INFO] The Bluetooth adapter is available again"), 1);
}

TEST_F(GetAdapter, StoresTheAdapterOnceAvailableAndThenAsksNothing) {
    auto adapter = std::make_shared<MemoryAdapter>();
    quelmo::test::install_adapter(adapter);
    ASSERT_TRUE(run(treadmill::get_adapter()));
    EXPECT_EQ(stored_adapter(), adapter.get());
    ASSERT_TRUE(run(treadmill::get_adapter()));
    EXPECT_EQ(quelmo::test::default_adapter_calls(), 1);
    EXPECT_EQ(adapter->wait_calls, 1);
}

TEST_F(GetAdapter, WaitsForTheRadioToBeSwitchedOn) {
    auto adapter = std::make_shared<MemoryAdapter>();
    adapter->set_powered(false);
    quelmo::test::install_adapter(adapter);
    // The power comes on 100 ms in, while get_adapter is waiting; this passes only if the default
    // wait limit restored by TearDown is longer than that.
    std::thread switch_on([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        adapter->set_powered(true);
    });
    auto status = run(treadmill::get_adapter());
    // Joined before the checks: a joinable std::thread must not be destroyed, and the lambda holds
    // adapter by reference.
    switch_on.join();
    EXPECT_TRUE(status);
    EXPECT_EQ(stored_adapter(), adapter.get());
}

// The wait has a limit (it used to hang forever with the radio off); the client's error, the
// limit passing among them, goes to the log only.
TEST_F(GetAdapter, GivesUpAfterTheWaitLimitOrOnAnErrorAndKeepsTheSlotEmpty) {
    treadmill::adapter_wait_limit.set(std::chrono::milliseconds(50));
    auto off = std::make_shared<MemoryAdapter>();
    off->set_powered(false);
    quelmo::test::install_adapter(off);
    auto status = run(treadmill::get_adapter());
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "ADAPTER_INIT_FAILED");
    EXPECT_TRUE(logs.saw("[quelmo_lib::bt][ERROR] ADAPTER_INIT_FAILED: adapter not powered on within the time limit"));

    auto failing = std::make_shared<MemoryAdapter>();
    // always makes every wait fail with this text, which reaches the log but not the returned
    // code.
    failing->wait_failure.always("org.bluez.Error.NotReady: Resource Not Ready");
    quelmo::test::install_adapter(failing);
    status = run(treadmill::get_adapter());
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "ADAPTER_INIT_FAILED");
    EXPECT_TRUE(logs.saw("[quelmo_lib::bt][ERROR] ADAPTER_INIT_FAILED: org.bluez.Error.NotReady: Resource Not Ready"));
    EXPECT_EQ(stored_adapter(), nullptr);
}
