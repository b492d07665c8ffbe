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

core::Status superseded() { return core::err("SUPERSEDED"); }

}  // namespace

FrameReceipt& FrameReceipt::operator=(FrameReceipt&& other) noexcept {
    if (this != &other) {
        tell(core::err("DEVICE_NOT_CONNECTED"));
        outcome_ = std::exchange(other.outcome_, nullptr);
    }
    return *this;
}

void FrameReceipt::tell(core::Status outcome) {
    // The channel has room for this one outcome.
    if (outcome_) std::exchange(outcome_, nullptr)->try_send(std::move(outcome));
}

void CommandQueue::push(ble::Bytes frame, FrameReceipt receipt) {
    const Kind kind = kind_of(frame);
    if (kind == Kind::Stop) {
        const auto dropped_by_stop = [](const QueuedFrame& waiting) {
            const Kind k = kind_of(waiting.frame);
            return k == Kind::Stop || k == Kind::Speed || k == Kind::Start || k == Kind::Mode;
        };
        for (QueuedFrame& waiting : frames_)
            if (dropped_by_stop(waiting)) waiting.receipt.tell(superseded());
        std::erase_if(frames_, dropped_by_stop);
        frames_.push_front({std::move(frame), std::move(receipt)});
        return;
    }
    auto same = std::find_if(frames_.begin(), frames_.end(), [kind](const QueuedFrame& waiting) {
        return kind != Kind::Other && kind_of(waiting.frame) == kind;
    });
    if (same != frames_.end()) {
        same->receipt.tell(superseded());
        *same = {std::move(frame), std::move(receipt)};
        return;
    }
    if (kind == Kind::Speed) {
        // A new speed is the newest wish for a moving belt: it goes ahead of the start and other
        // frames waiting, but behind a stop and behind a mode, which the pad needs first to take
        // a speed at all (Standby and Automatic ignore one).
        auto last_needed = std::find_if(frames_.rbegin(), frames_.rend(), [](const QueuedFrame& waiting) {
            const Kind k = kind_of(waiting.frame);
            return k == Kind::Stop || k == Kind::Mode;
        });
        frames_.insert(last_needed.base(), QueuedFrame{std::move(frame), std::move(receipt)});
        return;
    }
    frames_.push_back({std::move(frame), std::move(receipt)});
}

std::optional<QueuedFrame> CommandQueue::pop() {
    if (frames_.empty()) return std::nullopt;
    QueuedFrame next = std::move(frames_.front());
    frames_.pop_front();
    return next;
}

void CommandQueue::clear() { drop_all(superseded()); }

void CommandQueue::end() { drop_all(core::err("DEVICE_NOT_CONNECTED")); }

void CommandQueue::drop_all(const core::Status& outcome) {
    for (QueuedFrame& waiting : frames_) waiting.receipt.tell(outcome);
    frames_.clear();
}

}  // namespace quelmo::walking_pad
