#pragma once
// The four background tasks of a WalkingPad connection. Each ends by itself once the device
// slot no longer holds its connection (or its stream ends); nothing cancels them.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "bt/subscription_ready.hpp"
#include "core/result.hpp"
#include "platform/ble/ble.hpp"

namespace quelmo::walking_pad {

/// The driver's pauses. Tests may shorten them before connecting; the defaults are the
/// treadmill's own pace.
struct Timing {
    std::chrono::milliseconds status_request_interval{750};
    std::chrono::milliseconds writer_idle_check{16};
    std::chrono::milliseconds writer_pace{690};
    std::chrono::milliseconds scan_limit{5000};
    std::chrono::milliseconds connect_retry_pause{1000};
    std::chrono::milliseconds discovery_retry_pause{1000};
};
const Timing& timing();
void set_timing(const Timing& value);

using bt::ReadyChannel;

/// One connection's device and number (see DeviceSlot).
struct Link {
    std::shared_ptr<ble::Device> device;
    std::uint64_t connection = 0;
};

core::Task<void> status_notify_task(Link link, std::shared_ptr<ReadyChannel> ready);
core::Task<void> status_poll_task(std::uint64_t connection);
core::Task<void> command_writer_task(Link link, std::shared_ptr<ReadyChannel> ready);
core::Task<void> watch_walking_pad_disconnect(Link link);

/// Writes one frame at once, past the queue. Codes: "DEVICE_NOT_CONNECTED", a code of the
/// characteristic lookup, "CMD_WRITE_FAILED".
core::Task<core::Status> write_command(ble::Bytes frame, std::uint64_t connection);

}  // namespace quelmo::walking_pad
