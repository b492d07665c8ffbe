#include "treadmill/walking_pad/queue.hpp"

#include <algorithm>

#include "treadmill/walking_pad/protocol.hpp"

namespace quelmo::walking_pad {
namespace {

// Bytes 2 and 3 of a frame: its command code and value.
constexpr std::size_t kCommandIndex = 2;
constexpr std::size_t kValueIndex = 3;

// Set speed and stop share a command code; they are kinds of their own, so a speed queued
// after a stop never takes the stop's place.
enum class Kind { Stop, Speed, Start, Mode, Other };

Kind kind_of(const ble::Bytes& frame) {
    if (frame.size() <= kValueIndex) return Kind::Other;
    switch (frame[kCommandIndex]) {
        case kCmdSetSpeed: return frame[kValueIndex] == kStopSpeedValue ? Kind::Stop : Kind::Speed;
        case kCmdStartBelt: return Kind::Start;
        case kCmdSetMode: return Kind::Mode;
        default: return Kind::Other;
    }
}

}  // namespace

void CommandQueue::push(ble::Bytes frame) {
    const Kind kind = kind_of(frame);
    if (kind == Kind::Stop) {
        std::erase_if(frames_, [](const ble::Bytes& waiting) {
            const Kind k = kind_of(waiting);
            return k == Kind::Stop || k == Kind::Speed || k == Kind::Start || k == Kind::Mode;
        });
        frames_.push_front(std::move(frame));
        return;
    }
    auto same = std::find_if(frames_.begin(), frames_.end(), [kind](const ble::Bytes& waiting) {
        return kind != Kind::Other && kind_of(waiting) == kind;
    });
    if (same != frames_.end()) {
        *same = std::move(frame);
        return;
    }
    if (kind == Kind::Speed) {
        // A new speed is the newest wish for a moving belt: it goes ahead of the start and other
        // frames waiting, but behind a stop and behind a mode, which the pad needs first to take
        // a speed at all (Standby and Automatic ignore one).
        auto last_needed = std::find_if(frames_.rbegin(), frames_.rend(), [](const ble::Bytes& waiting) {
            const Kind k = kind_of(waiting);
            return k == Kind::Stop || k == Kind::Mode;
        });
        frames_.insert(last_needed.base(), std::move(frame));
        return;
    }
    frames_.push_back(std::move(frame));
}

std::optional<ble::Bytes> CommandQueue::pop() {
    if (frames_.empty()) return std::nullopt;
    ble::Bytes frame = std::move(frames_.front());
    frames_.pop_front();
    return frame;
}

}  // namespace quelmo::walking_pad
