#include "treadmill/walking_pad/tasks.hpp"

#include "core/events.hpp"
#include "core/log.hpp"
#include "treadmill/adapter.hpp"
#include "treadmill/characteristics.hpp"
#include "treadmill/walking_pad/events.hpp"
#include "treadmill/walking_pad/protocol.hpp"
#include "treadmill/walking_pad/state.hpp"
#include "treadmill/walking_pad/status.hpp"

namespace quelmo::walking_pad {
namespace {

constexpr std::string_view kTarget = "quelmo_lib::walking_pad";

core::Task<core::Result<std::shared_ptr<ble::Characteristic>>> characteristic(ble::Device& device, std::uint16_t uuid) {
    co_return co_await treadmill::get_characteristic(device, ble::Uuid::from_u16(kServiceUuid16),
                                                     ble::Uuid::from_u16(uuid));
}

core::Task<bool> slot_holds(std::uint64_t connection) {
    auto& slot = device_slot();
    auto guard = co_await slot.lock();
    co_return guard->holds(connection);
}

bool is_status_frame(const ble::Bytes& value) { return value.size() >= 2 && value[0] == 0xF8 && value[1] == 0xA2; }

// Stores the status only while the slot still holds this connection, checked under the slot's
// lock so that a later connection never receives an earlier one's status.
core::Task<bool> report_status_if_current(std::uint64_t connection, const WalkingPadStatus& status) {
    auto& slot = device_slot();
    auto guard = co_await slot.lock();
    if (!guard->holds(connection)) co_return false;
    co_await update_status(status);
    co_return true;
}

core::Task<std::optional<ble::Bytes>> next_frame_if_current(std::uint64_t connection, bool& current) {
    auto& slot = device_slot();
    auto guard = co_await slot.lock();
    current = guard->holds(connection);
    if (!current) co_return std::nullopt;
    auto& queue = command_queue();
    auto queue_guard = co_await queue.lock();
    co_return queue_guard->pop();
}

}  // namespace

core::Task<core::Status> write_command(ble::Bytes frame, std::uint64_t connection) {
    std::shared_ptr<ble::Device> device;
    {
        auto& slot = device_slot();
        auto guard = co_await slot.lock();
        if (!guard->holds(connection)) co_return core::err("DEVICE_NOT_CONNECTED");
        device = guard->device;
    }
    auto command = co_await characteristic(*device, kCommandCharacteristicUuid16);
    if (!command) co_return core::err(command.error());
    auto written = co_await (*command)->write(std::move(frame), ble::WriteType::WithoutResponse);
    if (!written) {
        core::log::error(kTarget, "CMD_WRITE_FAILED: {}", written.error().text);
        co_return core::err("CMD_WRITE_FAILED");
    }
    co_return core::Status{};
}

core::Task<void> status_notify_task(treadmill::Connection link, std::shared_ptr<treadmill::ReadyChannel> ready) {
    treadmill::ReadyReport report(std::move(ready));
    auto status_characteristic = co_await characteristic(*link.device, kStatusCharacteristicUuid16);
    if (!status_characteristic) {
        report.send(status_characteristic.error());
        co_return;
    }
    auto stream = co_await (*status_characteristic)->subscribe();
    if (!stream) {
        core::log::error(kTarget, "NOTIFY_SUBSCRIPTION_FAILED: {}", stream.error().text);
        report.send("NOTIFY_SUBSCRIPTION_FAILED");
        co_return;
    }
    report.send("");
    for (;;) {
        auto value = co_await (*stream)->next();
        if (!value) co_return;
        const bool current = co_await slot_holds(link.id);
        if (!current) co_return;
        if (!is_status_frame(*value)) continue;
        auto status = parse_status(*value);
        if (!status) continue;
        core::log::debug(kTarget, "Received Status: {}", status->debug_form());
        const bool reported = co_await report_status_if_current(link.id, *status);
        if (!reported) co_return;
    }
}

core::Task<void> status_poll_task(std::uint64_t connection) {
    for (;;) {
        const bool current = co_await slot_holds(connection);
        if (!current) co_return;
        core::log::debug(kTarget, "Write CMD: request status");
        // The outcome is not needed: a failure has been logged where it happened, and the
        // next request follows anyway.
        ble::Bytes request = build_command_packet(kCmdRequestStatus, 0x00);
        auto written = co_await write_command(std::move(request), connection);
        static_cast<void>(written);
        co_await core::sleep_for(status_request_interval.get());
    }
}

// One frame, then the pace the pad needs between frames; an empty queue is looked at again after
// the idle check. So the head of the queue, a stop say, goes out when the pace under way ends, or
// within one idle check of a writer with nothing to do.
core::Task<void> command_writer_task(treadmill::Connection link, std::shared_ptr<treadmill::ReadyChannel> ready) {
    treadmill::ReadyReport report(std::move(ready));
    auto command = co_await characteristic(*link.device, kCommandCharacteristicUuid16);
    if (!command) {
        report.send(command.error());
        co_return;
    }
    report.send("");
    for (;;) {
        bool current = false;
        auto frame = co_await next_frame_if_current(link.id, current);
        if (!current) co_return;
        if (!frame) {
            co_await core::sleep_for(writer_idle_check.get());
            continue;
        }
        auto written = co_await (*command)->write(std::move(*frame), ble::WriteType::WithoutResponse);
        if (!written) core::log::error(kTarget, "CMD_WRITE_FAILED: {}", written.error().text);
        co_await core::sleep_for(writer_pace.get());
    }
}

core::Task<void> watch_walking_pad_disconnect(treadmill::Connection link) {
    co_await treadmill::wait_until_disconnected(*link.device, kTarget);

    // The lease keeps a connect from running between the check and the reset below.
    auto lease = co_await treadmill::lease_adapter();
    {
        auto& slot = device_slot();
        auto guard = co_await slot.lock();
        // A later connection has taken over: its own watch looks after it.
        if (guard->connection != link.id) co_return;
        guard->device.reset();
    }
    core::log::info(kTarget, "WalkingPad disconnected!");
    std::string id = link.device->id();
    co_await treadmill::forget_device(std::move(id));
    co_await clear_command_queue();
    co_await set_supported_speed_range(std::nullopt);
    co_await update_status(std::nullopt);
    core::send_event(WalkingPadDeviceConnectionStatusUpdatedEvent{false});
}

core::Task<void> halt_belt() {
    std::uint64_t connection = 0;
    {
        auto guard = co_await device_slot().lock();
        if (guard->device == nullptr) co_return;
        connection = guard->connection;
    }
    // Nothing queued earlier may start the belt again once it has stopped.
    co_await clear_command_queue();
    core::log::debug(kTarget, "Write CMD: stop belt");
    ble::Bytes stop = build_command_packet(kCmdSetSpeed, kStopSpeedValue);
    auto stopped = co_await write_command(std::move(stop), connection);
    if (!stopped) core::log::warn(kTarget, "Could not stop the belt: {}", stopped.error());
}

}  // namespace quelmo::walking_pad
