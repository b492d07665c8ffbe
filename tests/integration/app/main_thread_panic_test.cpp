// A panic on the main thread while someone walks on both treadmills: the belts stop while their
// links are still up, the links go down, and the process ends with 101 (through quelmo-console,
// which takes the program's main-thread panic path).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/console.hpp"
#include "support/fake_bluez.hpp"

namespace {

using namespace std::chrono_literals;
using quelmo::core::Json;
using quelmo::test::Console;
using quelmo::test::FakeBluez;
using Bytes = std::vector<std::uint8_t>;

// Seconds since the steady clock's epoch. Below, this is compared with the fake's write times and
// with link_down_at.
double monotonic_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Polls every 100 ms for up to 10 s and returns false when time runs out. The speed is compared
// exactly, so the belt must report precisely kmh.
bool belt_at(FakeBluez& fake, const std::string& kind, double kmh) {
    for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
        if (std::get<double>(fake.belt(kind).at("speed")) == kmh) return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

TEST(MainThreadPanic, StopsBothBeltsThenTakesTheLinksDownAndEndsWith101) {
    FakeBluez fake;  // first: the console inherits its bus address
    Console console;
    const std::pair<std::string, Json> walk[] = {
        {"ftms_connect", Json::object()},
        {"walking_pad_connect", Json::object()},
        {"ftms_send_start", Json::object()},
        {"ftms_send_set_target_speed", {{"speed", 3.0}}},
        {"walking_pad_set_mode", {{"mode", "Manual"}}},
        {"walking_pad_start_belt", Json::object()},
        {"walking_pad_set_speed", {{"speed", 3.0}}},
    };
    // Each step must answer null, in order: connect both treadmills, start FTMS at 3 km/h, then
    // put the WalkingPad in Manual, start its belt and set 3.0.
    for (const auto& [command, args] : walk)
        ASSERT_EQ(console.call(command, args), (Json{{"result", nullptr}})) << command;
    ASSERT_TRUE(belt_at(fake, "ftms", 3.0));
    ASSERT_TRUE(belt_at(fake, "walkingpad", 3.0));

    // Taken before the panic request, so only stop writes sent after it are counted.
    const double panicked = monotonic_seconds();
    console.send_line(R"({"panic": "probe main-thread panic"})");
    // 101 is the exit code of the main-thread panic path, and it must come within 10 s.
    EXPECT_EQ(console.process().wait(10s), 101);
    const std::string err = console.process().read_stderr();
    EXPECT_NE(err.find("panicked at tests/tools/quelmo_console.cpp:"), std::string::npos) << err;
    EXPECT_NE(err.find("probe main-thread panic"), std::string::npos) << err;

    const struct {
        std::string kind, uuid;
        Bytes stop;
    } belts[] = {{"ftms", "2ad9", {0x08, 0x01}}, {"walkingpad", "fe02", {0xF7, 0xA2, 0x01, 0x01, 0xA4, 0xFD}}};
    // For each belt, the first stop write on its characteristic (2ad9 or fe02) after the panic
    // must come before link_down_at. The link must be down by a Disconnect call, and the belt must
    // not be running.
    for (const auto& belt : belts) {
        SCOPED_TRACE(belt.kind);
        double stopped_at = 0;
        // The stopped_at == 0 check keeps only the earliest matching write. The value 0 also
        // stands for "none found".
        for (const auto& write : fake.writes(belt.kind, belt.uuid))
            if (write.bytes == belt.stop && write.time >= panicked && stopped_at == 0) stopped_at = write.time;
        EXPECT_GT(stopped_at, 0) << "no stop after the panic";
        const auto link = fake.peripheral(belt.kind);
        EXPECT_FALSE(std::get<bool>(link.at("connected")));
        EXPECT_EQ(std::get<std::string>(link.at("link_down_reason")), "Disconnect called");
        EXPECT_LT(stopped_at, std::get<double>(link.at("link_down_at")));
        EXPECT_FALSE(std::get<bool>(fake.belt(belt.kind).at("running")));
    }
}

}  // namespace
