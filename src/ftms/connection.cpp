/*
 * Brings a treadmill from nothing to a set-up connection. A live stored connection is reused;
 * otherwise, under the adapter lock, a device is found (one already linked, or the first scan
 * hit), the link is requested and services are discovered. A Connection is then stored in the
 * device slot, and set_up reads the features and speed range, starts the reporting and disconnect
 * tasks, and sends a reset. On failure the slot is released, and a link this call brought up is
 * taken down.
 */
#include "ftms/connection.hpp"

#include <algorithm>
#include <atomic>
#include <memory>

#include "bt/bt.hpp"
#include "core/log.hpp"
#include "core/timeout.hpp"
#include "ftms/control_point.hpp"
#include "ftms/events.hpp"
#include "ftms/identifiers.hpp"
#include "ftms/parsing.hpp"
#include "ftms/state.hpp"
#include "ftms/tasks.hpp"

namespace quelmo::ftms {
namespace {

using std::chrono::nanoseconds;

// The limits are nanosecond counts in atomics, so set_connect_timings can change them while a
// connect reads them. The defaults come from kScanLimit (5000 ms) and kConnectRetryPause (1000
// ms).
std::atomic<std::int64_t> g_scan_limit_ns{std::chrono::duration_cast<nanoseconds>(kScanLimit).count()};
std::atomic<std::int64_t> g_retry_pause_ns{std::chrono::duration_cast<nanoseconds>(kConnectRetryPause).count()};

// With the default pause, request_connection waits at most about three seconds, and less once the
// device reads connected.
constexpr int kConnectRequests = 3;
// Four reads at most, with a pause between failures: three pauses in all.
constexpr int kDiscoveryAttempts = 4;

// A stored connection that still reads connected; a stale one is dropped from the slot.
core::Task<bool> already_connected() {
    auto& slot = device_slot();
    auto guard = co_await slot.lock();
    // A slot holding a connection whose device no longer reads connected is cleared, so the caller
    // goes on to connect afresh. Resetting an empty slot changes nothing.
    if ((*guard) && (*guard)->device->is_connected()) co_return true;
    guard->reset();
    co_return false;
}

core::Task<core::Result<std::shared_ptr<ble::Device>>> find_device(ble::Adapter& adapter) {
    // A one-element filter: only devices that offer the FTMS service are listed or scanned.
    const std::vector<ble::Uuid> service_filter(1, uuid(kFtmsService));
    auto connected = co_await adapter.connected_devices(service_filter);
    if (!connected) {
        core::log::error(kTarget, "CHECK_ADAPTER_CONNECTED_DEVICES_FAILED: {}", connected.error().text);
        co_return core::err("CHECK_ADAPTER_CONNECTED_DEVICES_FAILED");
    }
    // A device the system already has linked is preferred to scanning, and only the first such
    // device is used.
    if (!connected->empty()) {
        auto opened = co_await adapter.open_device(connected->front()->id());
        if (!opened) {
            core::log::error(kTarget, "OPEN_DEVICE_FAILED: {}", opened.error().text);
            co_return core::err("OPEN_DEVICE_FAILED");
        }
        // The name only feeds the log; if it cannot be read, that is not an error.
        auto name = co_await (*opened)->name();
        core::log::info(kTarget, "Found connected FTMS device: {}",
                        core::debug_str(name ? *name : std::string("Unknown Device Name")));
        co_return *opened;
    }

    core::log::debug(kTarget, "No pre-connected FTMS device found");
    core::log::debug(kTarget, "Scanning for FTMS device...");
    auto scan = co_await adapter.scan(service_filter);
    if (!scan) {
        core::log::error(kTarget, "SCAN_FAILED: {}", scan.error().text);
        co_return core::err("SCAN_FAILED");
    }
    // The outer result is empty when the scan limit passes; the inner one is empty when the stream
    // ends with no advertisement. The scan is closed before either case is checked.
    auto advertisement = co_await core::with_timeout((*scan)->next(), nanoseconds(g_scan_limit_ns.load()));
    (*scan)->close();
    // A timeout and an ended stream give the same code, but only the ended stream logs it as an
    // error.
    if (!advertisement) {
        core::log::debug(kTarget, "No FTMS device could be found");
        co_return core::err("DEVICE_NOT_FOUND");
    }
    if (!*advertisement) {
        core::log::error(kTarget, "DEVICE_NOT_FOUND");
        co_return core::err("DEVICE_NOT_FOUND");
    }
    // The first advertisement wins; other treadmills in range are ignored.
    const ble::Advertisement& found = **advertisement;
    core::log::info(kTarget, "Scan found FTMS device: {}",
                    core::debug_str(found.local_name.value_or("Unknown Device Name")));
    co_return found.device;
}

// Asks for the link a few times; a device that still reads not connected is not an error here.
core::Task<void> request_connection(ble::Adapter& adapter, const std::shared_ptr<ble::Device>& device) {
    core::log::info(kTarget, "Connecting to found FTMS device...");
    // The link is checked before each request, so a device that is already linked gets none. The
    // loop ends quietly after three requests, whether or not the link came up.
    for (int n = 0; n < kConnectRequests && !device->is_connected(); ++n) {
        adapter.connect(device);
        co_await core::sleep_for(nanoseconds(g_retry_pause_ns.load()));
    }
}

core::Task<core::Status> discover_services(ble::Device& device) {
    core::log::info(kTarget, "Discovering device services...");
    // n counts attempts from 1. Failures on attempts 1 to 3 pause and retry; a failure on attempt
    // 4 returns DISCOVER_SERVICES_FAILED.
    for (int n = 1;; ++n) {
        auto services = co_await device.discover_services_uncached();
        if (services) co_return core::Status{};
        if (n >= kDiscoveryAttempts) {
            core::log::error(kTarget, "DISCOVER_SERVICES_FAILED: {}", services.error().text);
            co_return core::err("DISCOVER_SERVICES_FAILED");
        }
        co_await core::sleep_for(nanoseconds(g_retry_pause_ns.load()));
    }
}

// Reads one characteristic of the FTMS service; a refused read answers `failure_code`.
core::Task<core::Result<ble::Bytes>> read_value(ble::Device& device, std::uint16_t assigned_number,
                                                const char* failure_code) {
    auto characteristic = co_await bt::get_characteristic(device, uuid(kFtmsService), uuid(assigned_number));
    // A failed lookup passes on the lookup's own code, not failure_code.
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
    // A parse error passes on the parser's code; the raw bytes go to the log.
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

// The steps after the link is up. Any failure leaves the device slot without this connection.
core::Task<core::Status> set_up(const std::shared_ptr<Connection>& connection) {
    ble::Device& device = *connection->device;

    auto features = co_await read_features(device);
    if (!features) {
        core::log::warn(kTarget, "Could not get treadmill features: {}", features.error());
        co_return core::err(features.error());
    }
    const auto& target_setting = features->target_setting;
    // Only a treadmill that supports a speed target is accepted. Without that support the code is
    // DEVICE_INCOMPATIBLE and nothing is stored.
    if (std::find(target_setting.begin(), target_setting.end(),
                  FTMSTargetSettingFeature::SpeedTargetSettingSupported) == target_setting.end())
        co_return core::err("DEVICE_INCOMPATIBLE");
    // Named, not built inside the co_await: GCC 12 destroys such a temporary twice.
    const std::optional machine = features->machine;
    const std::optional target_setting_features = features->target_setting;
    // The features are stored before the range is read, so a failing range read leaves them in
    // their slots.
    co_await machine_features_slot().store(machine);
    co_await target_setting_features_slot().store(target_setting_features);

    auto range = co_await read_supported_speed_range(device);
    if (!range) {
        core::log::warn(kTarget, "Could not get treadmill speed range: {}", range.error());
        co_return core::err(range.error());
    }
    const std::optional stored_range = *range;
    co_await speed_range_slot().store(stored_range);

    // This step has no failure outcome: without indications, procedures count an acknowledged
    // write as done.
    co_await enable_control_point_responses(connection);

    // Named, not built inside the co_await: GCC 12 destroys a temporary closure there twice.
    const ReportingTask data_task = [connection](std::shared_ptr<ReadyChannel> ready) {
        // The closure captures the connection pointer, so the task keeps the Connection alive for
        // as long as it runs.
        return treadmill_data_task(connection, std::move(ready));
    };
    auto data_ready = co_await bt::start_reporting_task(data_task, "TREADMILL_DATA_SUBSCRIPTION_FAILED", kTarget);
    // A failed subscription ends set_up with that status, and connect_ftms then releases the
    // connection.
    if (!data_ready) co_return data_ready;
    const ReportingTask status_task = [connection](std::shared_ptr<ReadyChannel> ready) {
        return machine_status_task(connection, std::move(ready));
    };
    auto status_ready = co_await bt::start_reporting_task(status_task, "MACHINE_STATUS_SUBSCRIPTION_FAILED", kTarget);
    if (!status_ready) co_return status_ready;
    // The disconnect watcher starts only once both reporting tasks are running.
    core::spawn(watch_ftms_disconnect(connection));

    // A default state tagged with this connection's id.
    const StoredState fresh{FTMSTreadmillState{}, connection->id};
    co_await state_slot().store(fresh);
    // The reset's status is set_up's outcome, so a rejected or failed reset fails the whole
    // connect.
    co_return co_await send_reset_command();
}

core::Task<void> send_connected_events() {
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
        auto guard = co_await speed_range_slot().lock();
        // Unlike the feature events, which carry null, an empty range slot sends a default-built
        // range.
        core::send_event(FtmsDeviceSupportedSpeedRangeUpdatedEvent{guard->value_or(FTMSSupportedSpeedRange{})});
    }
}

}  // namespace

void set_connect_timings(ConnectTimings timings) {
    g_scan_limit_ns = std::chrono::duration_cast<nanoseconds>(timings.scan_limit).count();
    g_retry_pause_ns = std::chrono::duration_cast<nanoseconds>(timings.retry_pause).count();
}

core::Task<core::Status> connect_ftms() {
    core::log::debug(kTarget, "Attempting connection to FTMS device...");
    // A fast path without the adapter lock; the check is repeated below once the lock is held.
    if (co_await already_connected()) {
        core::log::debug(kTarget, "FTMS device already connected");
        co_return core::Status{};
    }
    // The adapter is obtained before the lock is taken, and its failure status is returned
    // unchanged.
    if (auto adapter_ready = co_await bt::get_adapter(); !adapter_ready) co_return adapter_ready;

    // Held until the connect returns: connects and disconnects of both drivers never overlap.
    auto& adapter_slot = bt::adapter_slot();
    auto adapter_guard = co_await adapter_slot.mutex.lock();
    const std::shared_ptr<ble::Adapter> adapter = adapter_slot.adapter;
    // The slot is read again under the lock; an empty one gives NO_ADAPTER_FOUND.
    if (!adapter) co_return core::err("NO_ADAPTER_FOUND");

    // A connect that ran while this one waited for the adapter may have connected already.
    if (co_await already_connected()) {
        core::log::debug(kTarget, "FTMS device already connected");
        co_return core::Status{};
    }

    auto found = co_await find_device(*adapter);
    if (!found) co_return core::err(found.error());
    const std::shared_ptr<ble::Device> device = *found;

    // A link this connect brings up is taken down again when the connect fails.
    const bool brought_up = !device->is_connected();
    co_await request_connection(*adapter, device);

    core::Status outcome = co_await discover_services(*device);
    if (outcome) {
        const auto connection = make_connection(device);
        // Stored before set_up, because its reset goes through current_connection and would
        // otherwise answer DEVICE_NOT_CONNECTED.
        co_await device_slot().store(connection);
        outcome = co_await set_up(connection);
        // release clears the slot only if it still holds this connection.
        if (!outcome) co_await release(*connection);
    }
    // A discovery failure and a set_up failure both come here. Only a link this call brought up is
    // disconnected.
    if (!outcome) {
        if (brought_up) co_await adapter->disconnect(device);
        co_return outcome;
    }

    core::log::info(kTarget, "FTMS device connected!");
    co_await send_connected_events();
    co_return core::Status{};
}

}  // namespace quelmo::ftms
