#include "treadmill/walking_pad/connection.hpp"

#include "core/events.hpp"
#include "core/log.hpp"
#include "treadmill/link.hpp"
#include "treadmill/walking_pad/events.hpp"
#include "treadmill/walking_pad/protocol.hpp"
#include "treadmill/walking_pad/state.hpp"
#include "treadmill/walking_pad/tasks.hpp"

namespace quelmo::walking_pad {
namespace {

constexpr std::string_view kTarget = "quelmo_lib::walking_pad";

// Empties the slot when it still holds a device that no longer reads connected (its link went);
// true when it holds a connected one.
core::Task<bool> holds_connected_device() {
    auto slot = co_await device_slot().lock();
    if (slot->held == nullptr) co_return false;
    if (slot->held->connection.device->is_connected()) co_return true;
    let_go_held(*slot, treadmill::Parting::LinkLost);
    co_return false;
}

core::Task<void> forget_connection(const Held& held) {
    {
        auto slot = co_await device_slot().lock();
        if (slot->holds(held)) let_go_held(*slot, treadmill::Parting::Released);
    }
    co_await set_supported_speed_range(std::nullopt);
}

// The pad is held from the start with a fresh session: no status yet, nothing queued.
core::Task<core::Status> set_up(treadmill::Connection connection) {
    // Held and the stop owed to it taken in one step: a stop asked from here goes to the queue.
    const auto holding = co_await device_slot().hold(std::move(connection));
    const std::shared_ptr<Held> held = holding.held;
    // A stop owed to this pad is queued before anything else: the writer's first frame, written
    // as soon as the writer starts, whatever the pad's first status says.
    if (holding.stop_owed) {
        auto slot = co_await device_slot().lock();
        if (slot->holds(*held)) queue_stop(held->session);
    }
    auto name = co_await held->connection.device->name();
    const std::string model = name ? std::move(*name) : std::string("Unknown Device");
    const std::optional range = supported_speed_range_for_model(model);
    co_await set_supported_speed_range(range);

    // The starters are named before the co_await: GCC 12 can destroy a temporary made inside a
    // co_await expression twice.
    const treadmill::ReportingTask notify_task = [held](std::shared_ptr<treadmill::ReadyChannel> ready) {
        return status_notify_task(held, std::move(ready));
    };
    auto notify_ready = co_await treadmill::start_reporting_task(connection_tasks(), notify_task,
                                                                 "NOTIFY_SUBSCRIPTION_FAILED", kTarget);
    if (!notify_ready) {
        co_await forget_connection(*held);
        co_return notify_ready;
    }

    connection_tasks().spawn(status_poll_task(held));

    const treadmill::ReportingTask writer_task = [held](std::shared_ptr<treadmill::ReadyChannel> ready) {
        return command_writer_task(held, std::move(ready));
    };
    auto writer_ready =
        co_await treadmill::start_reporting_task(connection_tasks(), writer_task, "CMD_WRITE_FAILED", kTarget);
    if (!writer_ready) {
        co_await forget_connection(*held);
        co_return writer_ready;
    }

    connection_tasks().spawn(watch_walking_pad_disconnect(held));
    core::log::info(kTarget, "WalkingPad connected!");
    core::send_event(WalkingPadDeviceConnectionStatusUpdatedEvent{true});
    co_return core::Status{};
}

core::Task<std::shared_ptr<ble::Device>> take_device() { return device_slot().take_device(); }

core::Task<void> linking(std::shared_ptr<ble::Device> device) { co_await device_slot().set_linking(std::move(device)); }

// The pad has left the slot, and its status and queue with it. The range stays until the
// disconnect watch sees the link down.
void report_disconnected() {
    core::send_event(WalkingPadStatusUpdatedEvent{std::nullopt});
    core::send_event(WalkingPadDeviceConnectionStatusUpdatedEvent{false});
    core::log::info(kTarget, "WalkingPad disconnected!");
}

const treadmill::LinkDriver kLink{
    .target = kTarget,
    .service = kServiceUuid16,
    .texts =
        {
            .found_connected = "Found connected WalkingPad device: ",
            .none_connected = "",
            .scanning = "Scanning for WalkingPad device...",
            .not_found = "No WalkingPad could be found",
            .scan_found = "Scan found WalkingPad device: ",
            .connecting = "Connecting to WalkingPad device...",
            .discovering = "Discovering WalkingPad services...",
        },
    .holds_connected = holds_connected_device,
    .set_up = set_up,
    .take_device = take_device,
    .report_disconnected = report_disconnected,
    .halt = halt_belt,
    .linking = linking,
    .tasks = connection_tasks,
};

}  // namespace

core::Task<core::Status> connect_walking_pad() { return treadmill::connect(kLink); }

core::Task<void> disconnect_walking_pad() { co_await treadmill::disconnect(kLink); }

core::Task<void> stop_walking_pad() { co_await treadmill::stop(kLink); }

}  // namespace quelmo::walking_pad
