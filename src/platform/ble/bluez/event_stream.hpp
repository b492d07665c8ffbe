#pragma once
// A stream fed from the object tracker: the listener pushes values (on the event-loop thread,
// without waiting) and may end the stream; dropping the stream stops listening and runs the
// stream's clean-up (StopNotify, StopDiscovery).
#include <functional>
#include <memory>

#include "core/channel.hpp"
#include "platform/ble/ble.hpp"
#include "platform/ble/bluez/object_tracker.hpp"

namespace quelmo::ble::bluez {

/// Room for values a slow reader has not taken yet; beyond it values are dropped.
inline constexpr std::size_t kStreamBacklog = 4096;

template <class T>
class EventStream final : public Stream<T> {
public:
    using Channel = core::Channel<T>;
    EventStream(std::shared_ptr<Channel> channel, std::function<void()> cleanup)
        : channel_(std::move(channel)), cleanup_(std::move(cleanup)) {}
    ~EventStream() override { close(); }
    /// Set after the stream exists: the listener that feeds it.
    void hold(std::unique_ptr<ObjectTracker::Subscription> subscription) { subscription_ = std::move(subscription); }
    /// For a stream that never started: ends it without its clean-up.
    void abandon() {
        cleanup_ = nullptr;
        close();
    }
    core::Task<std::optional<T>> next() override { co_return co_await channel_->receive(); }
    void close() override {
        subscription_.reset();
        channel_->close();
        if (cleanup_) std::exchange(cleanup_, nullptr)();
    }

private:
    std::shared_ptr<Channel> channel_;
    std::function<void()> cleanup_;
    std::unique_ptr<ObjectTracker::Subscription> subscription_;
};

}  // namespace quelmo::ble::bluez
