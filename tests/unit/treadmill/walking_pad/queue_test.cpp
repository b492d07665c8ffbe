/*
 * Drives CommandQueue by pushing frames from the protocol builder and draining them with pop. The
 * tests check which frames come out, in what order, and which start ordinal each one carries. A
 * set-speed frame with value 1 is the stop, which the queue treats apart from other speeds.
 */
#include "treadmill/walking_pad/queue.hpp"

#include <gtest/gtest.h>

#include "treadmill/walking_pad/protocol.hpp"

using namespace quelmo::walking_pad;

namespace {

// Frames are compared as whole byte vectors, so a speed or mode frame matches only one with the
// same value.
quelmo::ble::Bytes speed(std::uint8_t value) { return build_command_packet(kCmdSetSpeed, value); }
quelmo::ble::Bytes mode(std::uint8_t value) { return build_command_packet(kCmdSetMode, value); }
const quelmo::ble::Bytes kStart = build_command_packet(kCmdStartBelt, 1);

// Pops until the queue returns an empty optional, keeping only the frames and discarding their
// start ordinals.
std::vector<quelmo::ble::Bytes> drain(CommandQueue& queue) {
    std::vector<quelmo::ble::Bytes> out;
    while (auto next = queue.pop()) out.push_back(next->frame);
    return out;
}

}  // namespace

// A later frame of a known kind replaces the queued one in its slot rather than joining the end. A
// stop jumps to the front and drops any queued mode, start and speed, while other commands stay
// behind it. A repeated stop merges into one, and frames pushed after a stop wait behind it.
TEST(CommandQueue, ServesOldestFirstReplacesInPlaceLetsNothingPassButAStopFirstAlone) {
    const quelmo::ble::Bytes stop = speed(1);
    const quelmo::ble::Bytes other = build_command_packet(0x07, 1);  // a command the queue does not know
    struct Case {
        const char* what;
        std::vector<quelmo::ble::Bytes> queued;
        std::vector<quelmo::ble::Bytes> written;
    };
    const Case cases[] = {
        {"mode and start keep their order", {mode(1), kStart}, {mode(1), kStart}},
        {"a speed waits behind a waiting start and its mode",
         {mode(1), kStart, speed(30)},
         {mode(1), kStart, speed(30)}},
        {"a stream of speeds behind a start leaves the last, still behind it",
         {kStart, speed(10), speed(20), speed(30)},
         {kStart, speed(30)}},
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
        // A fresh queue per row keeps one row's leftovers out of the next, and each drain must
        // leave the queue empty.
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
    // After clear, pop yields nothing, yet the queue still accepts and serves new frames.
    queue.clear();
    EXPECT_FALSE(queue.pop());
    queue.push(speed(30));
    EXPECT_EQ(queue.pop()->frame, speed(30));
}

// Each start queued gets the next ordinal, whatever becomes of it: a status can then tell a start
// still waiting (or dropped) from the one written.
TEST(CommandQueue, EachStartQueuedGetsTheNextOrdinal) {
    CommandQueue queue;
    EXPECT_EQ(queue.latest_start(), 0u);
    queue.push(mode(1));
    queue.push(kStart);
    queue.push(kStart);  // takes the waiting one's place with its own ordinal
    // The mode takes no ordinal, the first start takes 1, and the second start takes 2 while
    // replacing the first.
    EXPECT_EQ(queue.latest_start(), 2u);
    // Frames other than starts carry ordinal 0.
    EXPECT_EQ(queue.pop()->start_ordinal, 0u);
    EXPECT_EQ(queue.pop()->start_ordinal, 2u);
    queue.push(kStart);
    queue.push(speed(1));  // the stop drops it; its ordinal stays the latest
    EXPECT_EQ(queue.latest_start(), 3u);
    // Only the stop remains, and as a non-start frame it carries 0.
    EXPECT_EQ(queue.pop()->start_ordinal, 0u);
    EXPECT_FALSE(queue.pop());
}
