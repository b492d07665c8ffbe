/*
 * Sorts frames into kinds by their command and value bytes; push uses the kind to decide whether a
 * new frame clears the queue ahead of it, takes a waiting frame's place, or joins the back.
 */
#include "treadmill/walking_pad/queue.hpp"

#include <algorithm>

#include "treadmill/walking_pad/protocol.hpp"

namespace quelmo::walking_pad {
namespace {

// Bytes 2 and 3 of a frame: its command code and value.
constexpr std::size_t kCommandIndex = 2;
constexpr std::size_t kValueIndex = 3;

// Other frames, such as status requests, outlive a stop.
bool dropped_by_stop(const QueuedFrame& waiting) { return kind_of(waiting.frame) != FrameKind::Other; }

}  // namespace

FrameKind kind_of(const ble::Bytes& frame) {
    // A frame too short to hold a value byte counts as Other, so push never merges it with a
    // waiting frame.
    if (frame.size() <= kValueIndex) return FrameKind::Other;
    switch (frame[kCommandIndex]) {
        case kCmdSetSpeed: return frame[kValueIndex] == kStopSpeedValue ? FrameKind::Stop : FrameKind::Speed;
        case kCmdStartBelt: return FrameKind::Start;
        case kCmdSetMode: return FrameKind::Mode;
        default: return FrameKind::Other;
    }
}

void CommandQueue::push(ble::Bytes frame) {
    const FrameKind kind = kind_of(frame);
    // The ordinal is taken before any drop, so a start that a later stop removes still counts in
    // latest_start.
    QueuedFrame queued{std::move(frame), kind == FrameKind::Start ? ++starts_ : 0};
    if (kind == FrameKind::Stop) {
        std::erase_if(frames_, dropped_by_stop);
        frames_.push_front(std::move(queued));
        return;
    }
    auto same = std::find_if(frames_.begin(), frames_.end(), [kind](const QueuedFrame& waiting) {
        return kind != FrameKind::Other && kind_of(waiting.frame) == kind;
    });
    if (same != frames_.end()) {
        *same = std::move(queued);
        return;
    }
    frames_.push_back(std::move(queued));
}

std::optional<QueuedFrame> CommandQueue::pop() {
    if (frames_.empty()) return std::nullopt;
    QueuedFrame next = std::move(frames_.front());
    frames_.pop_front();
    return next;
}

}  // namespace quelmo::walking_pad
