#include "treadmill/ftms/connection.hpp"

#include <algorithm>
#include <memory>

#include "core/log.hpp"
#include "core/timeout.hpp"
#include "treadmill/characteristics.hpp"
#include "treadmill/ftms/events.hpp"
#include "treadmill/ftms/identifiers.hpp"
#include "treadmill/ftms/parsing.hpp"
#include "treadmill/ftms/procedures.hpp"
#include "treadmill/ftms/silence_watch.hpp"
#include "treadmill/ftms/state.hpp"
#include "treadmill/ftms/tasks.hpp"
#include "treadmill/link.hpp"

namespace quelmo::ftms {
namespace {

// A held treadmill that still reads connected. One that no longer does is dropped as a lost link
// and reported as the disconnect watch would have, so the UI learns that it is gone.
core::Task<bool> holds_connected() {
    std::shared_ptr<Held> stale;
    {
        auto slot = co_await device_slot().lock();
        if (slot->held && slot->held->connection.device->is_connected()) {
            core::log::debug(kTarget, "FTMS device already connected");
            co_return true;
        }
        stale = slot->held;
        slot->let_go(treadmill::Parting::LinkLost);
    }
    if (stale) {
        std::string id = stale->connection.device->id();
        co_await treadmill::forget_device(std::move(id));
        report_lost();
    }
    co_return false;
}

// Reads one characteristic of the FTMS service; a refused read answers `failure_code`.
core::Task<core::Result<ble::Bytes>> read_value(ble::Device& device, std::uint16_t assigned_number,
                                                const char* failure_code) {
    auto characteristic = co_await treadmill::get_characteristic(device, uuid(kFtmsService), uuid(assigned_number));
    if (!characteristic) co_return core::err(characteristic.error());
    auto value = co_await (*characteristic)->read();
    if (!value) {
        core::log::error(kOperationsTarget, "{}: {}", failure_code, value.error().text);
        co_return core::err(failure_code);
    }
    co_return std::move(*value);
}

core::Task<core::Result<FeatureLists>> read_features(ble::Device& device) {
    auto value = co_await read_value(device, kFeatureCharacteristic, "READ_FEATURES_FAILED");
    if (!value) co_return core::err(value.error());
    auto features = parse_features(*value);
    if (!features) {
        core::log::error(kOperationsTarget, "INVALID_FEATURES_DATA {}", debug_bytes(*value));
        co_return core::err(features.error());
    }
    core::log::debug(kOperationsTarget, "Discovered Machine Features: {}", debug_form(features->machine));
    core::log::debug(kOperationsTarget, "Discovered Target Setting Features: {}", debug_form(features->target_setting));
    co_return features;
}

core::Task<core::Result<FTMSSupportedSpeedRange>> read_supported_speed_range(ble::Device& device) {
    auto value = co_await read_value(device, kSupportedSpeedRangeCharacteristic, "READ_SPEED_RANGE_FAILED");
    if (!value) co_return core::err(value.error());
    auto range = parse_speed_range(*value);
    if (!range) {
        core::log::error(kOperationsTarget, "INVALID_SPEED_RANGE_DATA {}", debug_bytes(*value));
        co_return core::err(range.error());
    }
    core::log::debug(kOperationsTarget, "Discovered Speed Range: {}", debug_form(*range));
    co_return range;
}

core::Task<void> stop_then_close(std::shared_ptr<Held> held, std::shared_ptr<core::Channel<bool>> done) {
    (void)co_await stop_held(std::move(held));
    done->close();
}

// The stop recorded for a set-up, its first procedure. The set-up waits for it no longer than a
// procedure's answer limit: one the treadmill keeps refusing (its control held by another
// client, say) is mended on in the background, ahead of every later procedure, while the set-up
// goes on.
core::Task<void> write_recorded_stop(const std::shared_ptr<Held>& held) {
    auto done = std::make_shared<core::Channel<bool>>(1);
    connection_tasks().spawn(stop_then_close(held, done));
    auto ended = done->receive();
    (void)co_await core::with_timeout(std::move(ended), control_point_answer_limit.get());
}

// The steps after the link is up, with the treadmill held from the start. A treadmill that keeps
// to the FTMS standard refuses control-point writes while their indications are off, so turning
// them on comes first of all, ahead of the reads and the Reset; nothing waits for it (the
// procedures wait for it themselves, a stop only briefly). A stop owed to this treadmill is then
// its first procedure.
core::Task<core::Status> set_up_held(const std::shared_ptr<Held>& held, bool stop_owed) {
    ble::Device& device = *held->connection.device;
    held->session.control->turn_answers_on();
    if (stop_owed) co_await write_recorded_stop(held);

    auto features = co_await read_features(device);
    if (!features) {
        core::log::warn(kTarget, "Could not get treadmill features: {}", features.error());
        co_return core::err(features.error());
    }
    const auto& target_setting = features->target_setting;
    if (std::find(target_setting.begin(), target_setting.end(),
                  FTMSTargetSettingFeature::SpeedTargetSettingSupported) == target_setting.end())
        co_return core::err("DEVICE_INCOMPATIBLE");
    // Named, not built inside the co_await: GCC 12 destroys such a temporary twice.
    const std::optional machine = features->machine;
    const std::optional target_setting_features = features->target_setting;
    co_await machine_features_slot().store(machine);
    co_await target_setting_features_slot().store(target_setting_features);

    auto range = co_await read_supported_speed_range(device);
    if (!range) {
        core::log::warn(kTarget, "Could not get treadmill speed range: {}", range.error());
        co_return core::err(range.error());
    }
    {
        auto slot = co_await device_slot().lock();
        held->session.speed_range = *range;
    }

    // Before the data stream starts: the stream leaves out repeats, so a standing treadmill's
    // first value, if it came before the state was there to take it, would never come again.
    {
        auto slot = co_await device_slot().lock();
        held->session.state = FTMSTreadmillState{};
    }
    // Named, not built inside the co_await: GCC 12 destroys a temporary closure there twice.
    const treadmill::ReportingTask data_task = [held](std::shared_ptr<treadmill::ReadyChannel> ready) {
        return treadmill_data_task(held, std::move(ready));
    };
    auto data_ready = co_await treadmill::start_reporting_task(connection_tasks(), data_task,
                                                               "TREADMILL_DATA_SUBSCRIPTION_FAILED", kTarget);
    if (!data_ready) co_return data_ready;
    const treadmill::ReportingTask status_task = [held](std::shared_ptr<treadmill::ReadyChannel> ready) {
        return machine_status_task(held, std::move(ready));
    };
    auto status_ready = co_await treadmill::start_reporting_task(connection_tasks(), status_task,
                                                                 "MACHINE_STATUS_SUBSCRIPTION_FAILED", kTarget);
    if (!status_ready) co_return status_ready;
    connection_tasks().spawn(watch_ftms_disconnect(held));
    // A stop asked during the set-up goes ahead of the Reset and may take its place; on a way
    // out only stops go out. Either way the treadmill got what it needs from this connection.
    core::Status reset = co_await send_reset_command();
    if (!reset && reset.error() != "SUPERSEDED" && reset.error() != "STOPS_ONLY") co_return reset;
    // Only for a connection the connect keeps: the watch may take its link down.
    connection_tasks().spawn(silence_watch_task(held));
    co_return core::Status{};
}

core::Task<void> send_connected_events(const Held& held) {
    core::send_event(FtmsDeviceConnectionStatusUpdatedEvent{true});
    {
        auto guard = co_await machine_features_slot().lock();
        core::send_event(FtmsDeviceMachineFeaturesUpdatedEvent{(*guard)});
    }
    {
        auto guard = co_await target_setting_features_slot().lock();
        core::send_event(FtmsDeviceTargetSettingFeaturesUpdatedEvent{(*guard)});
    }
    {
        auto slot = co_await device_slot().lock();
        core::send_event(FtmsDeviceSupportedSpeedRangeUpdatedEvent{held.session.speed_range});
    }
}

core::Task<core::Status> set_up(treadmill::Connection connection) {
    // Held and the stop owed to it taken in one step: a stop asked from here goes to the session.
    const auto holding = co_await device_slot().hold(std::move(connection));
    const std::shared_ptr<Held> held = holding.held;
    core::Status outcome = co_await set_up_held(held, holding.stop_owed);
    if (!outcome) {
        // The UI never heard of this connection's range: it goes with the treadmill, without an
        // event.
        co_await device_slot().release(*held, treadmill::Parting::Released);
        co_return outcome;
    }
    core::log::info(kTarget, "FTMS device connected!");
    co_await send_connected_events(*held);
    co_return core::Status{};
}

core::Task<std::shared_ptr<ble::Device>> take_device() { return device_slot().take_device(); }

core::Task<void> linking(std::shared_ptr<ble::Device> device) {
    // The link's control point from here on, for a stop to the device before it is held.
    if (device) link_control().begin(device, make_control_point(device));
    co_await device_slot().set_linking(std::move(device));
}

// The treadmill has left the slot, and its state and range with it.
void report_disconnected() {
    core::send_event(FtmsDeviceSupportedSpeedRangeUpdatedEvent{std::nullopt});
    core::send_event(FtmsDeviceConnectionStatusUpdatedEvent{false});
    core::log::info(kTarget, "FTMS device disconnected!");
}

const treadmill::LinkDriver kLink{
    .target = kTarget,
    .service = kFtmsService,
    .texts =
        {
            .found_connected = "Found connected FTMS device: ",
            .none_connected = "No pre-connected FTMS device found",
            .scanning = "Scanning for FTMS device...",
            .not_found = "No FTMS device could be found",
            .scan_found = "Scan found FTMS device: ",
            .connecting = "Connecting to found FTMS device...",
            .discovering = "Discovering device services...",
        },
    .holds_connected = holds_connected,
    .set_up = set_up,
    .take_device = take_device,
    .report_disconnected = report_disconnected,
    .halt = halt_belt,
    .linking = linking,
    .tasks = connection_tasks,
};

}  // namespace

core::Task<core::Status> connect_ftms() {
    core::log::debug(kTarget, "Attempting connection to FTMS device...");
    co_return co_await treadmill::connect(kLink);
}

core::Task<void> disconnect_ftms() { co_await treadmill::disconnect(kLink); }

core::Task<void> stop_ftms() { co_await treadmill::stop(kLink); }

}  // namespace quelmo::ftms
