#include "treadmill/walking_pad/queue.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "support/run.hpp"
#include "treadmill/walking_pad/protocol.hpp"

using namespace quelmo::walking_pad;

namespace {

quelmo::ble::Bytes speed(std::uint8_t value) { return build_command_packet(kCmdSetSpeed, value); }
quelmo::ble::Bytes mode(std::uint8_t value) { return build_command_packet(kCmdSetMode, value); }
const quelmo::ble::Bytes kStart = build_command_packet(kCmdStartBelt, 1);

std::vector<quelmo::ble::Bytes> drain(CommandQueue& queue) {
    std::vector<quelmo::ble::Bytes> out;
    while (auto next = queue.pop()) out.push_back(next->frame);
    return out;
}

}  // namespace

TEST(CommandQueue, ServesOldestFirstReplacesInPlacePutsASpeedAheadAndAStopFirstAlone) {
    const quelmo::ble::Bytes stop = speed(1);
    const quelmo::ble::Bytes other = build_command_packet(0x07, 1);  // a command the queue does not know
    struct Case {
        const char* what;
        std::vector<quelmo::ble::Bytes> queued;
        std::vector<quelmo::ble::Bytes> written;
    };
    const Case cases[] = {
        {"mode and start keep their order", {mode(1), kStart}, {mode(1), kStart}},
        {"a speed goes ahead of a waiting start, behind the mode",
         {mode(1), kStart, speed(30)},
         {mode(1), speed(30), kStart}},
        {"a speed goes ahead of a frame of another kind", {other, speed(30)}, {speed(30), other}},
        {"a burst of speeds leaves the last", {speed(10), speed(20), speed(30), speed(40), speed(50)}, {speed(50)}},
        {"a replacing frame keeps its place", {speed(30), kStart, speed(40)}, {speed(40), kStart}},
        {"a mode sent again stays ahead of the start", {mode(1), kStart, mode(2)}, {mode(2), kStart}},
        {"a stop goes first and drops the waiting mode, start and speed", {mode(1), kStart, speed(30), stop}, {stop}},
        {"a stop before a queued speed drops the speed", {speed(40), stop}, {stop}},
        {"a stop drops a waiting mode alone", {mode(0), stop}, {stop}},
        {"a frame of another kind stays behind the stop", {other, speed(30), stop}, {stop, other}},
        {"a second stop is one stop", {kStart, stop, stop}, {stop}},
        {"a speed after a stop waits behind it", {stop, speed(30)}, {stop, speed(30)}},
        {"a mode after a stop waits behind it", {stop, mode(1)}, {stop, mode(1)}},
        {"empty", {}, {}},
    };
    for (const auto& c : cases) {
        CommandQueue queue;
        for (const auto& frame : c.queued) queue.push(frame);
        EXPECT_EQ(drain(queue), c.written) << c.what;
        EXPECT_TRUE(queue.empty()) << c.what;
    }
}

TEST(CommandQueue, ClearDropsWaitingFrames) {
    CommandQueue queue;
    queue.push(mode(1));
    queue.push(kStart);
    queue.clear();
    EXPECT_FALSE(queue.pop());
    queue.push(speed(30));
    EXPECT_EQ(queue.pop()->frame, speed(30));
}

// A start whose sender waits learns what became of its frame: the queue tells a drop, the
// writer the write, and a frame lost with its connection tells that the device is gone.
TEST(CommandQueue, AWaitingSenderLearnsWhatBecameOfItsFrame) {
    using Outcome = FrameReceipt::Outcome;
    struct Case {
        const char* what;
        std::function<void(CommandQueue&)> then;
        std::optional<std::string> told;  // the error code; nothing for success
    };
    const Case cases[] = {
        {"written",
         [](CommandQueue& q) {
             (void)q.pop();  // the mode
             q.pop()->receipt.tell(quelmo::core::Status{});
         },
         std::nullopt},
        {"a stop dropped it", [](CommandQueue& q) { q.push(speed(1)); }, "SUPERSEDED"},
        {"a newer start took its place", [](CommandQueue& q) { q.push(kStart); }, "SUPERSEDED"},
        {"the halt cleared the queue", [](CommandQueue& q) { q.clear(); }, "SUPERSEDED"},
        {"the connection ended", [](CommandQueue& q) { q.end(); }, "DEVICE_NOT_CONNECTED"},
        {"the queue went with its connection", [](CommandQueue& q) { q = CommandQueue(); }, "DEVICE_NOT_CONNECTED"},
        {"popped and lost before the write",
         [](CommandQueue& q) {
             (void)q.pop();
             (void)q.pop();
         },
         "DEVICE_NOT_CONNECTED"},
    };
    for (const auto& c : cases) {
        CommandQueue queue;
        auto outcome = std::make_shared<Outcome>(1);
        queue.push(mode(1));  // no receipt: nobody waits for it
        queue.push(kStart, FrameReceipt(outcome));
        c.then(queue);
        const auto told = quelmo::test::run(outcome->receive());
        ASSERT_TRUE(told) << c.what;
        if (c.told) {
            ASSERT_FALSE(told->ok()) << c.what;
            EXPECT_EQ(told->error(), *c.told) << c.what;
        } else {
            EXPECT_TRUE(told->ok()) << c.what;
        }
    }
}
