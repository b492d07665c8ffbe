#pragma once
// The frames waiting for the command writer, served oldest first. A new frame of a kind that is
// still waiting replaces it in its place, so a burst of speed changes leaves only the last one
// and a mode sent again stays ahead of the start that needs it. A new speed goes ahead of every
// waiting frame but a stop and a mode, so a lower target reaches the belt in the next slot. A
// stop goes first: it drops the start, speed and mode frames still waiting, so nothing asked
// before the stop changes the pad after it, and takes the head of the queue: it is the next frame
// the writer's pace lets out. A frame may carry a receipt for a sender that waits until it is
// written: a frame dropped or replaced tells it "SUPERSEDED". The queue is reached under the
// device slot's lock.
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>

#include "core/channel.hpp"
#include "core/result.hpp"
#include "platform/ble/ble.hpp"

namespace quelmo::walking_pad {

/// The queue's side of a sender that waits for its frame: told once what became of it (written,
/// or the code why not). One dropped untold tells "DEVICE_NOT_CONNECTED": only the end of its
/// connection loses a frame without a word.
class FrameReceipt {
public:
    using Outcome = core::Channel<core::Status>;
    /// Nobody waits.
    FrameReceipt() = default;
    explicit FrameReceipt(std::shared_ptr<Outcome> outcome) : outcome_(std::move(outcome)) {}
    FrameReceipt(FrameReceipt&& other) noexcept : outcome_(std::exchange(other.outcome_, nullptr)) {}
    FrameReceipt& operator=(FrameReceipt&& other) noexcept;
    FrameReceipt(const FrameReceipt&) = delete;
    FrameReceipt& operator=(const FrameReceipt&) = delete;
    ~FrameReceipt() { tell(core::err("DEVICE_NOT_CONNECTED")); }

    void tell(core::Status outcome);

private:
    std::shared_ptr<Outcome> outcome_;
};

struct QueuedFrame {
    ble::Bytes frame;
    FrameReceipt receipt;
};

class CommandQueue {
public:
    void push(ble::Bytes frame, FrameReceipt receipt = FrameReceipt());
    /// The oldest waiting frame, removed; nothing when the queue is empty.
    std::optional<QueuedFrame> pop();
    /// Drops the waiting frames: "SUPERSEDED" (a halt).
    void clear();
    /// Drops the waiting frames: "DEVICE_NOT_CONNECTED" (the connection has ended).
    void end();
    std::size_t size() const { return frames_.size(); }
    bool empty() const { return frames_.empty(); }

private:
    void drop_all(const core::Status& outcome);

    std::deque<QueuedFrame> frames_;
};

}  // namespace quelmo::walking_pad
