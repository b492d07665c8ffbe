#pragma once
// The frames waiting for the command writer, served oldest first. A new frame of a kind that is
// still waiting replaces it in its place, so a burst of speed changes leaves only the last one
// and a mode sent again stays ahead of the start that needs it. A new speed goes ahead of every
// waiting frame but a stop and a mode, so a lower target reaches the belt in the next slot. A
// stop goes first: it drops the start, speed and mode frames still waiting, so nothing asked
// before the stop changes the pad after it, and takes the head of the queue: it is the next frame
// the writer's pace lets out.
#include <cstddef>
#include <deque>
#include <optional>

#include "platform/ble/ble.hpp"

namespace quelmo::walking_pad {

class CommandQueue {
public:
    void push(ble::Bytes frame);
    /// The oldest waiting frame, removed; nothing when the queue is empty.
    std::optional<ble::Bytes> pop();
    void clear() { frames_.clear(); }
    std::size_t size() const { return frames_.size(); }
    bool empty() const { return frames_.empty(); }

private:
    std::deque<ble::Bytes> frames_;
};

}  // namespace quelmo::walking_pad
