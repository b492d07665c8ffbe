#include "treadmill/ftms/tasks.hpp"

#include "core/log.hpp"
#include "treadmill/adapter.hpp"
#include "treadmill/characteristics.hpp"
#include "treadmill/ftms/events.hpp"
#include "treadmill/ftms/identifiers.hpp"
#include "treadmill/ftms/parsing.hpp"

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
core::Task<void> notification_task(std::shared_ptr<Held> held, std::shared_ptr<treadmill::ReadyChannel> ready,
                                   NotificationKind kind, Handle handle) {
    treadmill::ReadyReport report(std::move(ready));
    auto characteristic =
        co_await treadmill::get_characteristic(*held->connection.device, uuid(kFtmsService), uuid(kind.characteristic));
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
        if (!co_await holds(*held)) co_return;
    }
}

// Changes the stored state only while it belongs to this connection; the event leaves after
// the new state is stored and while it is locked, so events keep the order of the changes.
template <class Change>
core::Task<void> update_state(const Held& held, Change change) {
    auto& slot = state_slot();
    auto guard = co_await slot.lock();
    if (!guard->state || guard->connection_id != held.connection.id) co_return;
    change(*guard->state);
    core::send_event(FtmsDeviceStateUpdatedEvent{*guard->state});
}

}  // namespace

// The handlers are named std::function values, not closures built inside the co_await: GCC 12
// destroys such a temporary closure twice, and with it the connection it holds.
core::Task<void> treadmill_data_task(std::shared_ptr<Held> held, std::shared_ptr<treadmill::ReadyChannel> ready) {
    Handle handle = [held](const ble::Bytes& value) -> core::Task<bool> {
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
        co_await update_state(*held, apply);
        co_return true;
    };
    co_await notification_task(std::move(held), std::move(ready),
                               {kTreadmillDataCharacteristic, "TREADMILL_DATA_SUBSCRIPTION_FAILED"}, std::move(handle));
}

core::Task<void> machine_status_task(std::shared_ptr<Held> held, std::shared_ptr<treadmill::ReadyChannel> ready) {
    Handle handle = [held](const ble::Bytes& value) -> core::Task<bool> {
        auto status = parse_machine_status(value);
        if (!status) {
            core::log::warn(kTarget, "MACHINE_STATUS_PARSE_ERROR: {}", status.error());
            co_return false;
        }
        const auto apply = [&status](FTMSTreadmillState& state) { state.status = *status; };
        co_await update_state(*held, apply);
        co_return true;
    };
    co_await notification_task(std::move(held), std::move(ready),
                               {kMachineStatusCharacteristic, "MACHINE_STATUS_SUBSCRIPTION_FAILED"}, std::move(handle));
}

core::Task<void> control_point_answers_task(std::shared_ptr<Held> held,
                                            std::unique_ptr<ble::Stream<ble::Bytes>> answers) {
    while (auto value = co_await answers->next()) held->control.received(std::move(*value));
    held->control.answers_ended();
}

core::Task<void> watch_ftms_disconnect(std::shared_ptr<Held> held) {
    co_await treadmill::wait_until_disconnected(*held->connection.device, kTarget);
    // The lease keeps a connect from storing its own range between the release and the report.
    auto lease = co_await treadmill::lease_adapter();
    // The next connection to this device looks its characteristics up afresh.
    std::string id = held->connection.device->id();
    co_await treadmill::forget_device(std::move(id));
    // A connection that was disconnected on request, or replaced, has already been reported.
    if (!co_await release(*held)) co_return;
    co_await report_lost(*held);
}

core::Task<void> report_lost(const Held& held) {
    core::log::info(kTarget, "FTMS device disconnected!");
    {
        auto guard = co_await state_slot().lock();
        if (guard->connection_id == held.connection.id) guard->state.reset();
    }
    co_await forget_speed_range();
    core::send_event(FtmsDeviceConnectionStatusUpdatedEvent{false});
}

}  // namespace quelmo::ftms
