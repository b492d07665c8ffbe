#include "treadmill/walking_pad/queue.hpp"

#include <algorithm>

namespace quelmo::walking_pad {
namespace {

// Byte 2 of a frame is its command code (set speed and stop belt share 0x01).
constexpr std::size_t kCommandIndex = 2;

bool same_command(const ble::Bytes& a, const ble::Bytes& b) {
    return a.size() > kCommandIndex && b.size() > kCommandIndex && a[kCommandIndex] == b[kCommandIndex];
}

}  // namespace

void CommandQueue::push(ble::Bytes frame) {
    std::erase_if(frames_, [&frame](const ble::Bytes& waiting) { return same_command(waiting, frame); });
    frames_.push_back(std::move(frame));
}

std::optional<ble::Bytes> CommandQueue::pop() {
    if (frames_.empty()) return std::nullopt;
    ble::Bytes frame = std::move(frames_.front());
    frames_.pop_front();
    return frame;
}

}  // namespace quelmo::walking_pad
