#include "treadmill/ftms/tasks.hpp"

#include "core/log.hpp"
#include "treadmill/adapter.hpp"
#include "treadmill/characteristics.hpp"
#include "treadmill/ftms/events.hpp"
#include "treadmill/ftms/identifiers.hpp"
#include "treadmill/ftms/parsing.hpp"

namespace quelmo::ftms {
namespace {

// Handles one notification value; false once the device slot no longer holds the connection. A
// value that cannot be decoded is skipped.
using Handle = std::function<core::Task<bool>(const ble::Bytes& value)>;

struct NotificationKind {
    std::uint16_t characteristic;
    std::string_view subscription_failed;  // code and log prefix
    ble::Repeats repeats;
    std::shared_ptr<ble::Arrivals> arrivals;  // may be null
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
    auto notifications = co_await (*characteristic)->subscribe(kind.repeats, kind.arrivals);
    if (!notifications) {
        core::log::error(kTarget, "{}: {}", kind.subscription_failed, notifications.error().text);
        report.send(std::string(kind.subscription_failed));
        co_return;
    }
    report.send("");
    while (auto value = co_await (*notifications)->next())
        if (!co_await handle(*value)) co_return;
}

// How a notification that leaves the state as it was is reported.
enum class Unchanged { Reported, Dropped };

// Changes the state only while the slot holds this connection, in one look at the slot; the
// event leaves while the slot is locked, so events keep the order of the changes. Nothing is
// reported once the silence watch took the connection for lost: the UI is to see the lost link,
// not the treadmill's answer to the watch's halt. False once the slot no longer holds it.
template <class Change>
core::Task<bool> update_state(Held& held, Change change, Unchanged unchanged) {
    auto slot = co_await device_slot().lock();
    if (!slot->holds(held)) co_return false;
    if (held.session.lost_to_silence) co_return true;
    std::optional<FTMSTreadmillState>& state = held.session.state;
    if (state) {
        const FTMSTreadmillState before = *state;
        change(*state);
        if (unchanged == Unchanged::Dropped && *state == before && held.session.state_sent) co_return true;
        held.session.state_sent = true;
        core::send_event(FtmsDeviceStateUpdatedEvent{*state});
    }
    co_return true;
}

}  // namespace

// The handlers are named std::function values, not closures built inside the co_await: GCC 12
// destroys such a temporary closure twice, and with it the connection it holds.
core::Task<void> treadmill_data_task(std::shared_ptr<Held> held, std::shared_ptr<treadmill::ReadyChannel> ready) {
    Handle handle = [held](const ble::Bytes& value) -> core::Task<bool> {
        auto report = parse_treadmill_data(value);
        if (!report) {
            core::log::warn(kTarget, "TREADMILL_DATA_PARSE_ERROR: {}", report.error());
            co_return true;
        }
        core::log::debug(kTarget, "Received treadmill data notification: {}", debug_form(*report));
        bool running = false;
        const auto apply = [&report, &running](FTMSTreadmillState& state) {
            if (report->instantaneous_speed) state.speed = *report->instantaneous_speed / 100.0;
            if (report->total_distance) state.total_distance = *report->total_distance;
            if (report->elapsed_time) state.elapsed_time = *report->elapsed_time;
            if (report->steps) state.steps = *report->steps;
            running = state.speed > 0.0;
            core::log::debug(kTarget, "Treadmill state updated: {}", debug_form(state));
        };
        // Only a change goes to the UI, after the connection's first report.
        const bool current = co_await update_state(*held, apply, Unchanged::Dropped);
        if (current) held->session.motion.data_speed(running, std::chrono::steady_clock::now());
        co_return current;
    };
    // A standing belt sends the same data every second: the stream leaves the repeats out, as
    // they could change nothing, and the task sleeps through them; the silence watch still sees
    // when they arrive.
    NotificationKind kind{kTreadmillDataCharacteristic, "TREADMILL_DATA_SUBSCRIPTION_FAILED", ble::Repeats::Dropped,
                          held->session.motion.data_arrivals()};
    co_await notification_task(std::move(held), std::move(ready), std::move(kind), std::move(handle));
}

core::Task<void> machine_status_task(std::shared_ptr<Held> held, std::shared_ptr<treadmill::ReadyChannel> ready) {
    Handle handle = [held](const ble::Bytes& value) -> core::Task<bool> {
        auto status = parse_machine_status(value);
        if (!status) {
            core::log::warn(kTarget, "MACHINE_STATUS_PARSE_ERROR: {}", status.error());
            co_return true;
        }
        // A stopping status ends the app's start: the speed from before it arms no silence watch.
        held->session.motion.machine_status(status->kind);
        const auto apply = [&status](FTMSTreadmillState& state) { state.status = *status; };
        // Each status is news, a repeated one too: the UI acts on every stop the treadmill reports.
        co_return co_await update_state(*held, apply, Unchanged::Reported);
    };
    NotificationKind kind{kMachineStatusCharacteristic, "MACHINE_STATUS_SUBSCRIPTION_FAILED", ble::Repeats::Kept,
                          nullptr};
    co_await notification_task(std::move(held), std::move(ready), std::move(kind), std::move(handle));
}

namespace {

// Turns the indications on, tells the control point the outcome, then hands it each one.
core::Task<void> control_point_answers_task(std::shared_ptr<ble::Device> device, std::shared_ptr<ControlPoint> control,
                                            std::uint64_t subscription) {
    auto characteristic =
        co_await treadmill::get_characteristic(*device, uuid(kFtmsService), uuid(kControlPointCharacteristic));
    if (!characteristic) {
        core::log::warn(kOperationsTarget, "Could not enable control point responses: {}", characteristic.error());
        control->answers_turned_on(subscription, false);
        co_return;
    }
    auto answers = co_await (*characteristic)->subscribe(ble::Repeats::Kept);
    if (!answers) {
        core::log::warn(kOperationsTarget, "Could not enable control point responses: {}", answers.error().text);
        control->answers_turned_on(subscription, false);
        co_return;
    }
    control->answers_turned_on(subscription, true);
    while (auto value = co_await (*answers)->next())
        if (!control->received(subscription, std::move(*value))) co_return;
    control->answers_ended(subscription);
}

// Holds its device only while a turn-on runs: a control point kept after its link (the one last
// linked, say) keeps no handle on the bus.
class LinkAnswersOn final : public ControlPoint::AnswersOn {
public:
    explicit LinkAnswersOn(const std::shared_ptr<ble::Device>& device) : device_(device) {}
    void start(std::shared_ptr<ControlPoint> control, std::uint64_t subscription) override {
        std::shared_ptr<ble::Device> device = device_.lock();
        if (!device) {
            control->answers_turned_on(subscription, false);
            return;
        }
        connection_tasks().spawn(control_point_answers_task(std::move(device), std::move(control), subscription));
    }

private:
    const std::weak_ptr<ble::Device> device_;
};

}  // namespace

std::shared_ptr<ControlPoint> make_control_point(std::shared_ptr<ble::Device> device) {
    return std::make_shared<ControlPoint>(std::make_shared<LinkAnswersOn>(device));
}

core::Task<void> watch_ftms_disconnect(std::shared_ptr<Held> held) {
    co_await treadmill::wait_until_disconnected(*held->connection.device, kTarget);
    // The silence watch ends with the connection.
    held->session.motion.end();
    // The lease keeps a connect from reporting its own treadmill between the release and the
    // report of this one's loss, which would then follow it.
    auto lease = co_await treadmill::lease_adapter();
    // The next connection to this device looks its characteristics up afresh.
    std::string id = held->connection.device->id();
    co_await treadmill::forget_device(std::move(id));
    // A connection that was disconnected on request, or replaced, has already been reported.
    if (!co_await device_slot().release(*held, treadmill::Parting::LinkLost)) co_return;
    report_lost();
}

void report_lost() {
    core::log::info(kTarget, "FTMS device disconnected!");
    core::send_event(FtmsDeviceSupportedSpeedRangeUpdatedEvent{std::nullopt});
    core::send_event(FtmsDeviceConnectionStatusUpdatedEvent{false});
}

}  // namespace quelmo::ftms
