#include "ftms/tasks.hpp"

#include "bt/bt.hpp"
#include "core/log.hpp"
#include "ftms/events.hpp"
#include "ftms/identifiers.hpp"
#include "ftms/parsing.hpp"

namespace quelmo::ftms {
namespace {

// Handles one notification value; false when it could not be decoded (the next one is
// awaited at once, without the device check).
using Handle = std::function<core::Task<bool>(const ble::Bytes& value)>;

struct NotificationKind {
    std::uint16_t characteristic;
    std::string_view subscription_failed;  // code and log prefix
};

// Subscribes, reports, then handles one notification at a time until the stream ends or the
// device slot no longer holds this connection.
core::Task<void> notification_task(std::shared_ptr<Connection> connection, std::shared_ptr<ReadyChannel> ready,
                                   NotificationKind kind, Handle handle) {
    ReadyReport report(std::move(ready));
    auto characteristic =
        co_await bt::get_characteristic(*connection->device, uuid(kFtmsService), uuid(kind.characteristic));
    if (!characteristic) {
        report.send(characteristic.error());
        co_return;
    }
    auto notifications = co_await (*characteristic)->subscribe();
    if (!notifications) {
        core::log::error(kTarget, "{}: {}", kind.subscription_failed, notifications.error().text);
        report.send(std::string(kind.subscription_failed));
        co_return;
    }
    report.send("");
    while (auto value = co_await (*notifications)->next()) {
        if (!co_await handle(*value)) continue;
        if (!co_await holds(*connection)) co_return;
    }
}

// Changes the stored state only while it belongs to this connection; the event leaves after
// the new state is stored and while it is locked, so events keep the order of the changes.
template <class Change>
core::Task<void> update_state(const Connection& connection, Change change) {
    auto& slot = state_slot();
    auto guard = co_await slot.lock();
    if (!guard->state || guard->connection_id != connection.id) co_return;
    change(*guard->state);
    core::send_event(FtmsDeviceStateUpdatedEvent{*guard->state});
}

core::Task<void> wait_until_disconnected(ble::Device& device) {
    for (;;) {
        // Subscribe first, then read, so a change between the two is not missed.
        auto changes = co_await device.watch_connection();
        if (!device.is_connected()) co_return;
        if (changes) {
            while (auto connected = co_await (*changes)->next())
                if (!*connected) co_return;
            if (!device.is_connected()) co_return;
        } else {
            core::log::warn(kTarget, "Could not watch the FTMS connection: {}", changes.error().text);
        }
        co_await core::sleep_for(kConnectionWatchRetry);
    }
}

}  // namespace

// The handlers are named std::function values, not closures built inside the co_await: GCC 12
// destroys such a temporary closure twice, and with it the connection it holds.
core::Task<void> treadmill_data_task(std::shared_ptr<Connection> connection, std::shared_ptr<ReadyChannel> ready) {
    const Handle handle = [connection](const ble::Bytes& value) -> core::Task<bool> {
        auto report = parse_treadmill_data(value);
        if (!report) {
            core::log::warn(kTarget, "TREADMILL_DATA_PARSE_ERROR: {}", report.error());
            co_return false;
        }
        core::log::debug(kTarget, "Received treadmill data notification: {}", debug_form(*report));
        const auto apply = [&report](FTMSTreadmillState& state) {
            if (report->instantaneous_speed) state.speed = *report->instantaneous_speed / 100.0;
            if (report->total_distance) state.total_distance = *report->total_distance;
            if (report->elapsed_time) state.elapsed_time = *report->elapsed_time;
            if (report->steps) state.steps = *report->steps;
            core::log::debug(kTarget, "Treadmill state updated: {}", debug_form(state));
        };
        co_await update_state(*connection, apply);
        co_return true;
    };
    co_await notification_task(connection, std::move(ready),
                               {kTreadmillDataCharacteristic, "TREADMILL_DATA_SUBSCRIPTION_FAILED"}, handle);
}

core::Task<void> machine_status_task(std::shared_ptr<Connection> connection, std::shared_ptr<ReadyChannel> ready) {
    const Handle handle = [connection](const ble::Bytes& value) -> core::Task<bool> {
        auto status = parse_machine_status(value);
        if (!status) {
            core::log::warn(kTarget, "MACHINE_STATUS_PARSE_ERROR: {}", status.error());
            co_return false;
        }
        const auto apply = [&status](FTMSTreadmillState& state) { state.status = *status; };
        co_await update_state(*connection, apply);
        co_return true;
    };
    co_await notification_task(connection, std::move(ready),
                               {kMachineStatusCharacteristic, "MACHINE_STATUS_SUBSCRIPTION_FAILED"}, handle);
}

core::Task<void> watch_ftms_disconnect(std::shared_ptr<Connection> connection) {
    co_await wait_until_disconnected(*connection->device);
    // The next connection to this device looks its characteristics up afresh.
    co_await bt::forget_device(connection->device->id());
    // A connection that was disconnected on request, or replaced, has already been reported.
    if (!co_await release(*connection)) co_return;
    core::log::info(kTarget, "FTMS device disconnected!");
    {
        auto guard = co_await state_slot().lock();
        if (guard->connection_id == connection->id) guard->state.reset();
    }
    core::send_event(FtmsDeviceConnectionStatusUpdatedEvent{false});
}

}  // namespace quelmo::ftms
