#pragma once
// The frames waiting for the command writer, served oldest first. A new frame of a kind that is
// still waiting replaces it in its place, so a burst of speed changes leaves only the last one
// and a mode sent again stays ahead of the start that needs it. Nothing passes a waiting frame
// but a stop: a new speed that finds no speed waiting goes behind the start and the mode, which
// it would otherwise starve, so a stream of targets never holds a start back for longer than one
// frame. A stop goes first: it drops the start, speed and mode frames still waiting, so nothing
// asked before the stop changes the pad after it, and takes the head of the queue: it is the next
// frame the writer's pace lets out. Each start frame queued gets the next ordinal, so a status
// can tell whether it was asked after the latest start had been written. The queue is reached
// under the device slot's lock.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

#include "platform/ble/ble.hpp"

namespace quelmo::walking_pad {

enum class FrameKind { Stop, Speed, Start, Mode, Other };

/// Set speed and stop share a command code; they are kinds of their own, so a speed queued
/// after a stop never takes the stop's place.
FrameKind kind_of(const ble::Bytes& frame);

struct QueuedFrame {
    ble::Bytes frame;
    /// A start frame's ordinal (from 1); 0 for every other frame.
    std::uint64_t start_ordinal = 0;
};

class CommandQueue {
public:
    void push(ble::Bytes frame);
    /// The oldest waiting frame, removed; nothing when the queue is empty.
    std::optional<QueuedFrame> pop();
    /// Drops the waiting frames (a halt, the end of the connection).
    void clear() { frames_.clear(); }
    std::size_t size() const { return frames_.size(); }
    bool empty() const { return frames_.empty(); }
    /// Whether the oldest waiting frame is a stop (a stop always takes the head).
    bool next_is_stop() const { return !frames_.empty() && kind_of(frames_.front().frame) == FrameKind::Stop; }
    /// Whether the oldest waiting frame is a start.
    bool next_is_start() const { return !frames_.empty() && kind_of(frames_.front().frame) == FrameKind::Start; }
    /// The ordinal of the latest start frame queued, dropped ones included; 0 before the first.
    std::uint64_t latest_start() const { return starts_; }

private:
    std::deque<QueuedFrame> frames_;
    std::uint64_t starts_ = 0;
};

}  // namespace quelmo::walking_pad
