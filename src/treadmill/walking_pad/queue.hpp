#pragma once
// The frames waiting for the command writer. Served oldest first; a new frame of a command that
// is still waiting replaces it and takes its place at the end, so a burst of speed changes
// leaves only the last one, and a start queued after a mode still follows it.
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
