#include "treadmill/walking_pad/queue.hpp"

#include <gtest/gtest.h>

#include "treadmill/walking_pad/protocol.hpp"

using namespace quelmo::walking_pad;

namespace {

quelmo::ble::Bytes speed(std::uint8_t value) { return build_command_packet(kCmdSetSpeed, value); }
quelmo::ble::Bytes mode(std::uint8_t value) { return build_command_packet(kCmdSetMode, value); }
const quelmo::ble::Bytes kStart = build_command_packet(kCmdStartBelt, 1);

std::vector<quelmo::ble::Bytes> drain(CommandQueue& queue) {
    std::vector<quelmo::ble::Bytes> out;
    while (auto frame = queue.pop()) out.push_back(*frame);
    return out;
}

}  // namespace

TEST(CommandQueue, ServesOldestFirstAndLetsANewFrameReplaceItsWaitingCommand) {
    struct Case {
        const char* what;
        std::vector<quelmo::ble::Bytes> queued;
        std::vector<quelmo::ble::Bytes> written;
    };
    const Case cases[] = {
        {"mode, start, speed keep their order", {mode(1), kStart, speed(30)}, {mode(1), kStart, speed(30)}},
        {"a burst of speeds leaves the last", {speed(10), speed(20), speed(30), speed(40), speed(50)}, {speed(50)}},
        {"a replacing frame moves behind the others", {speed(30), kStart, speed(1)}, {kStart, speed(1)}},
        {"a stop after a start still stops", {kStart, speed(1)}, {kStart, speed(1)}},
        {"modes replace each other", {mode(1), kStart, mode(2)}, {kStart, mode(2)}},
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
    EXPECT_EQ(queue.pop(), speed(30));
}
