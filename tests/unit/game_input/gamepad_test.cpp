// The virtual gamepad's task and requests against the recording bus: what reaches the bus,
// what each connect answers, and that nothing waits without a limit.
#include "game_input/gamepad.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

#include "support/log_lines.hpp"
#include "support/recording_gamepad_bus.hpp"
#include "support/run.hpp"

namespace quelmo::game_input {
namespace {

namespace bus = platform::gamepad_bus;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using test::RecordingGamepadBus;

// Log lines are matched after this tag, which drops the stamp and target in front of it.
const std::string kVigem = "[quelmo_lib::game_input::vigem]";

// Each test gets a fresh recording bus installed as the gamepad bus. TearDown releases held
// requests, stops the task, and puts the limits back.
class VirtualGamepad : public ::testing::Test {
protected:
    std::shared_ptr<RecordingGamepadBus> port = std::make_shared<RecordingGamepadBus>();
    test::LogLines logs;

    void SetUp() override {
        use_gamepad_bus(port);
        // Room for a loaded machine; the tests about the limit set their own.
        vigem_request_timeout.set(1s);
    }
    void TearDown() override {
        // Released before the stop so no request the bus holds back is still pending when the task
        // is stopped.
        port->release();
        test::run(stop_virtual_gamepad());
        use_gamepad_bus(nullptr);
        // Both limits are reset so a test's own value does not carry into the next test.
        vigem_init_limit.reset();
        vigem_request_timeout.reset();
    }

    static core::Json connect() {
        auto answer = test::run(connect_virtual_gamepad());
        // Success maps to null and failure to the error's JSON, so each expectation is one Json
        // comparison.
        return answer ? core::Json(nullptr) : answer.error().to_json();
    }
    static bool report(double vertical, double horizontal) {
        // Sends one stick report through the task's request path and keeps only whether it
        // succeeded.
        return bool(test::run(send_vigem_request(VigemRequest{VigemRequest::Kind::Report, {vertical, horizontal}})));
    }
    static VirtualGamepadState state() { return test::run(virtual_gamepad_state()); }

    // This module's lines, without their time stamps.
    std::vector<std::string> vigem_lines() {
        std::vector<std::string> out;
        for (const std::string& line : logs.lines())
            if (auto at = line.find(kVigem); at != std::string::npos) out.push_back(line.substr(at + kVigem.size()));
        return out;
    }
    // Byte payloads of the recorded requests with the given code, in the order they were sent.
    std::vector<Bytes> records(std::uint32_t code) const {
        std::vector<Bytes> out;
        for (const auto& r : port->requests())
            if (r.code == code) out.push_back(r.bytes);
        return out;
    }
};

TEST_F(VirtualGamepad, ConnectOpensChecksPlugsInAndReportsCarryTheStick) {
    // No connect has started a task yet, so the report fails without waiting.
    EXPECT_FALSE(report(0.5, 0.0));  // no task yet: fails at once
    EXPECT_EQ(connect(), nullptr);
    EXPECT_EQ(state(), VirtualGamepadState::PluggedIn);
    EXPECT_EQ(vigem_lines(), (std::vector<std::string>{
                                 "[INFO] Connecting to ViGEmBus",
                                 "[INFO] Connected to ViGEmBus",
                                 "[INFO] Creating virtual gamepad",
                                 "[INFO] Virtual gamepad created",
                                 "[INFO] Plugging in virtual gamepad",
                                 "[INFO] Virtual gamepad plugged in",
                             }));
    EXPECT_TRUE(report(0.5, 0.0));
    EXPECT_TRUE(report(-1.0, 0.5));
    const std::vector<RecordingGamepadBus::Request> sent = port->requests();
    // Exactly four requests are recorded: version check, plug-in and the two reports. Opening the
    // bus adds none.
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].code, bus::kCheckVersion);
    EXPECT_EQ(sent[0].bytes, (Bytes{0x08, 0, 0, 0, 0x01, 0, 0, 0}));
    EXPECT_EQ(sent[1].code, bus::kPlugIn);
    EXPECT_EQ(sent[1].bytes, (Bytes{0x10, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x5e, 0x04, 0x8e, 0x02}));
    EXPECT_EQ(sent[2].code, bus::kSubmitReport);
    EXPECT_EQ(sent[2].bytes, (Bytes{0x14, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0x3f, 0, 0, 0, 0}));
    EXPECT_EQ(sent[3].bytes, (Bytes{0x14, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0, 0xff, 0x3f, 0x01, 0x80, 0, 0, 0, 0}));

    // Plugged in already: success, nothing sent.
    EXPECT_EQ(connect(), nullptr);
    // Still four: a connect on a plugged-in pad sends nothing.
    EXPECT_EQ(port->requests().size(), 4u);
}

TEST_F(VirtualGamepad, TakenSerialsAreSkipped) {
    // With serials 1 and 2 taken, plug-in is tried three times. Byte 4 of the last plug-in and of
    // later reports holds 3, the serial that succeeded.
    port->take_serials({1, 2});
    EXPECT_EQ(connect(), nullptr);
    const auto plug_ins = records(bus::kPlugIn);
    ASSERT_EQ(plug_ins.size(), 3u);
    EXPECT_EQ(plug_ins.back()[4], 3);
    EXPECT_TRUE(report(1.0, 0.0));
    EXPECT_EQ(records(bus::kSubmitReport).back()[4], 3);
}

TEST_F(VirtualGamepad, DisconnectUnplugsAndTheNextConnectPlugsInOnTheSameBus) {
    // A disconnect unplugs but keeps the bus open. The state drops only to BusConnected, and the
    // next connect plugs in again on the bus already opened, with no close.
    test::run(disconnect_virtual_gamepad());  // nothing connected: nothing sent
    EXPECT_EQ(connect(), nullptr);
    test::run(disconnect_virtual_gamepad());
    EXPECT_EQ(state(), VirtualGamepadState::BusConnected);
    test::run(disconnect_virtual_gamepad());  // unplugged already: nothing sent
    EXPECT_EQ(connect(), nullptr);
    EXPECT_EQ(state(), VirtualGamepadState::PluggedIn);
    EXPECT_EQ(port->count(bus::kUnplug), 1u);
    EXPECT_EQ(port->count(bus::kPlugIn), 2u);
    EXPECT_EQ(port->opened().size(), 1u);
    EXPECT_EQ(port->closes(), 0u);
}

// However the pad goes, a stick left off centre is centred first; a centred one gets no report.
TEST_F(VirtualGamepad, APadGoesWithItsStickCentred) {
    const Bytes forward = {0x14, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0x3f, 0, 0, 0, 0};
    const Bytes sideways = {0x14, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0, 0xff, 0x3f, 0, 0, 0, 0, 0, 0};
    const Bytes centred = {0x14, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    struct Case {
        const char* what;
        InputPair last;
        bool task_ends;  // else: a disconnect on request
        std::vector<Bytes> reports;
    };
    const Case cases[] = {
        {"unplugged walking", {0.5, 0.0}, false, {forward, centred}},
        {"unplugged turning", {0.0, 0.5}, false, {sideways, centred}},
        {"unplugged standing", {0.0, 0.0}, false, {centred}},
        {"the task ends walking", {0.5, 0.0}, true, {forward, centred}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own recording bus, so only its own reports are compared.
        port = std::make_shared<RecordingGamepadBus>();
        use_gamepad_bus(port);
        ASSERT_EQ(connect(), nullptr);
        // The last report sets where the stick is left before the pad goes.
        ASSERT_TRUE(report(c.last.vertical, c.last.horizontal));
        if (c.task_ends) {
            test::run(stop_virtual_gamepad());
        } else {
            test::run(disconnect_virtual_gamepad());
        }
        // Waits for one unplug to be recorded, in case the task sends it after the call returns.
        ASSERT_TRUE(port->wait_for(bus::kUnplug, 1));
        EXPECT_EQ(records(bus::kSubmitReport), c.reports);
        // The unplug is last, so any centring report goes before it.
        EXPECT_EQ(port->requests().back().code, bus::kUnplug);
        // Stopping here as well means the next case starts with no task.
        test::run(stop_virtual_gamepad());
    }
}

TEST_F(VirtualGamepad, TwoConnectsAtOnceStartOneTaskAndBothSucceedOncePluggedIn) {
    // Delaying plug-in keeps the first connect under way while the second arrives. Both must share
    // one task, one opening and one plug-in.
    port->delay_requests(bus::kPlugIn, 50ms);
    auto first = std::async(std::launch::async, [] { return connect(); });
    auto second = std::async(std::launch::async, [] { return connect(); });
    EXPECT_EQ(first.get(), nullptr);
    EXPECT_EQ(second.get(), nullptr);
    EXPECT_EQ(state(), VirtualGamepadState::PluggedIn);
    EXPECT_EQ(port->opened().size(), 1u);
    EXPECT_EQ(port->count(bus::kPlugIn), 1u);
}

// A missing bus also gets one line in words, the first time only, and its return one more.
TEST_F(VirtualGamepad, AFailedStartLeavesNothingAndTheNextConnectTriesAgain) {
    const std::string missing =
        "[WARN] XInput mode cannot plug in its virtual gamepad: there is no write access to /dev/uinput (or its kernel "
        "module is not loaded). docs/controller-emulation.md says how to allow it";
    struct Case {
        std::vector<RecordingGamepadBus::Interface> interfaces;
        core::Json answer;
        std::string error_line;
        std::vector<std::string> told_once;
    };
    // The first case has no bus interface at all; the second has one whose version check fails.
    // Each connects twice, so the line that only the missing bus gets is expected after the first
    // failure alone.
    const Case cases[] = {
        {{}, "VigemNotInstalled", "[ERROR] Failed to connect to ViGEmBus: BusNotFound", {missing}},
        {{{.path = "old", .version_ok = false}},
         {{"VigemInitError", "BusVersionMismatch"}},
         "[ERROR] Failed to connect to ViGEmBus: BusVersionMismatch",
         {}},
    };
    for (const Case& c : cases) {
        port->set_interfaces(c.interfaces);
        // Marks the lines already logged so each case compares only its own.
        const std::size_t before = vigem_lines().size();
        EXPECT_EQ(connect(), c.answer);
        EXPECT_EQ(connect(), c.answer);
        // A failed start leaves NotConnected, so the second connect repeats the whole attempt.
        EXPECT_EQ(state(), VirtualGamepadState::NotConnected);
        const auto lines = vigem_lines();
        std::vector<std::string> expected{"[INFO] Connecting to ViGEmBus", c.error_line};
        expected.insert(expected.end(), c.told_once.begin(), c.told_once.end());
        expected.insert(expected.end(), {"[INFO] Connecting to ViGEmBus", c.error_line});
        EXPECT_EQ(std::vector<std::string>(lines.begin() + before, lines.end()), expected);
    }
    // A default interface makes the bus usable again. The line saying access is back must appear
    // exactly once, since the missing-bus line was logged earlier.
    port->set_interfaces({RecordingGamepadBus::Interface{}});
    const std::size_t before = vigem_lines().size();
    EXPECT_EQ(connect(), nullptr);
    const auto lines = vigem_lines();
    EXPECT_EQ(std::count(lines.begin() + before, lines.end(),
                         "[INFO] /dev/uinput can be written again: XInput mode can plug in its virtual gamepad"),
              1);
}

TEST_F(VirtualGamepad, APlugInAnsweredLateFailsTheConnectAndCompletesLater) {
    vigem_request_timeout.reset();
    port->hang(bus::kPlugIn);
    // The connect fails with Unknown while the plug-in stays held, and the state stays
    // BusConnected. The request is not withdrawn, so once released it completes without a second
    // plug-in.
    EXPECT_EQ(connect(), (core::Json{{"VigemInitError", "Unknown"}}));
    EXPECT_EQ(state(), VirtualGamepadState::BusConnected);
    port->release();
    // Polls for up to 3 s, since the late plug-in completes on the task rather than on the test
    // thread.
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (state() != VirtualGamepadState::PluggedIn && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(state(), VirtualGamepadState::PluggedIn);
    EXPECT_EQ(connect(), nullptr);
    EXPECT_EQ(port->count(bus::kPlugIn), 1u);
}

TEST_F(VirtualGamepad, ASilentTaskTimesTheConnectOutAndGoesAwayWhenItWakes) {
    // The whole start must answer within 200 ms. Hanging code 0 stalls the listing, so the task
    // never reports back.
    vigem_init_limit.set(200ms);
    port->hang(0);  // the listing never answers
    const auto started = std::chrono::steady_clock::now();
    // The connect times out well under 3 s, and the state falls back to NotConnected while the
    // task is still stuck.
    EXPECT_EQ(connect(), (core::Json{{"VigemInitError", "Timeout"}}));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    EXPECT_EQ(state(), VirtualGamepadState::NotConnected);

    // Woken, the abandoned task closes what it opened and plugs nothing in.
    port->release();
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (port->closes() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(port->closes(), 1u);
    EXPECT_EQ(port->count(bus::kPlugIn), 0u);
    EXPECT_EQ(state(), VirtualGamepadState::NotConnected);

    EXPECT_EQ(connect(), nullptr);
    // A fresh connect opens the bus a second time, since the abandoned attempt closed its own.
    EXPECT_EQ(port->opened().size(), 2u);
}

TEST_F(VirtualGamepad, ARequestWhoseSenderGaveUpNeverReachesTheBus) {
    EXPECT_EQ(connect(), nullptr);
    // A 300 ms limit lets the held report give up quickly.
    vigem_request_timeout.set(300ms);
    port->hang(bus::kSubmitReport);
    auto stuck = std::async(std::launch::async, [] { return report(0.5, 0.0); });
    // Waits until the bus actually holds the report, so its limit runs from there.
    ASSERT_TRUE(port->wait_hanging());
    EXPECT_FALSE(stuck.get());  // the limit, then Unknown

    const auto started = std::chrono::steady_clock::now();
    test::run(disconnect_virtual_gamepad());  // its Unplug times out behind the stuck report
    // The disconnect returns within 2 s, though its unplug never reached the bus.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    port->release();
    vigem_request_timeout.set(1s);
    // Once released, the task serves the next request. The unplug whose sender gave up was
    // dropped, so none is counted and the pad stays plugged in.
    EXPECT_TRUE(report(0.25, 0.0));  // the task goes on with the next request
    EXPECT_EQ(port->count(bus::kUnplug), 0u);
    EXPECT_EQ(state(), VirtualGamepadState::PluggedIn);
}

TEST_F(VirtualGamepad, AFailingReportIsAnsweredAndWarnedOnceAMinute) {
    EXPECT_EQ(connect(), nullptr);
    // The next five report requests fail on the bus, yet each report call still returns success.
    // The failure is warned once rather than for each report.
    port->fail_requests(bus::kSubmitReport, 5);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(report(0.1 * i, 0.0));
    EXPECT_EQ(port->count(bus::kSubmitReport), 3u);
    const auto lines = vigem_lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "[WARN] Failed to send virtual gamepad report: WinError(5)"), 1);
}

}  // namespace
}  // namespace quelmo::game_input
