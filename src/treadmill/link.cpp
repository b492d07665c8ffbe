#include "treadmill/link.hpp"

#include <atomic>

#include "core/json_forms.hpp"
#include "core/log.hpp"
#include "core/timeout.hpp"
#include "treadmill/adapter.hpp"
#include "treadmill/characteristics.hpp"

namespace quelmo::treadmill {
namespace {

using DevicePtr = std::shared_ptr<ble::Device>;

constexpr int kConnectRequests = 3;
constexpr int kDiscoveryAttempts = 4;
// Pause before the disconnect watch subscribes again after its status stream failed or ended
// while the device still read connected.
constexpr std::chrono::milliseconds kWatchRetryPause{500};
// What is left of the connection's tasks once the link is down may take this long to end.
constexpr std::chrono::milliseconds kTasksStopLimit{200};

core::Task<std::string> name_or(ble::Device& device, std::string_view fallback) {
    auto name = co_await device.name();
    co_return name ? std::move(*name) : std::string(fallback);
}

core::Task<core::Result<DevicePtr>> open_connected(ble::Adapter& adapter, const DevicePtr& listed,
                                                   const LinkDriver& driver) {
    std::string id = listed->id();
    auto opened = co_await adapter.open_device(std::move(id));
    if (!opened) {
        core::log::error(driver.target, "OPEN_DEVICE_FAILED: {}", opened.error().text);
        co_return core::err("OPEN_DEVICE_FAILED");
    }
    // The name is read only for the line that shows it.
    if (core::log::enabled(core::log::Level::Info)) {
        const std::string name = co_await name_or(**opened, "Unknown Device Name");
        core::log::info(driver.target, "{}{}", driver.texts.found_connected, core::debug_str(name));
    }
    co_return std::move(*opened);
}

core::Task<core::Result<DevicePtr>> scan_for_device(ble::Adapter& adapter, const LinkDriver& driver) {
    if (!driver.texts.none_connected.empty()) core::log::debug(driver.target, "{}", driver.texts.none_connected);
    core::log::debug(driver.target, "{}", driver.texts.scanning);
    const std::vector<ble::Uuid> filter(1, ble::Uuid::from_u16(driver.service));
    auto scan = co_await adapter.scan(filter);
    if (!scan) {
        core::log::error(driver.target, "SCAN_FAILED: {}", scan.error().text);
        co_return core::err("SCAN_FAILED");
    }
    auto next = (*scan)->next();
    auto first = co_await core::with_timeout(std::move(next), scan_limit.get());
    // Dropping the stream ends the scan, on every path.
    scan->reset();
    if (!first) {
        core::log::debug(driver.target, "{}", driver.texts.not_found);
        co_return core::err("DEVICE_NOT_FOUND");
    }
    if (!*first) {
        core::log::error(driver.target, "DEVICE_NOT_FOUND");
        co_return core::err("DEVICE_NOT_FOUND");
    }
    ble::Advertisement& found = **first;
    core::log::info(driver.target, "{}{}", driver.texts.scan_found,
                    core::debug_str(found.local_name.value_or("Unknown Device Name")));
    co_return std::move(found.device);
}

core::Task<core::Result<DevicePtr>> find_device(ble::Adapter& adapter, const LinkDriver& driver) {
    const std::vector<ble::Uuid> filter(1, ble::Uuid::from_u16(driver.service));
    auto connected = co_await adapter.connected_devices(filter);
    if (!connected) {
        core::log::error(driver.target, "CHECK_ADAPTER_CONNECTED_DEVICES_FAILED: {}", connected.error().text);
        co_return core::err("CHECK_ADAPTER_CONNECTED_DEVICES_FAILED");
    }
    if (connected->empty()) co_return co_await scan_for_device(adapter, driver);
    co_return co_await open_connected(adapter, connected->front(), driver);
}

// Ends once the stream shows the device connected. A stream that ends first leaves the rest of
// the wait to the caller's limit, so a failed watch does not turn into a burst of requests.
core::Task<void> until_connected(std::unique_ptr<ble::Stream<bool>> changes) {
    while (auto connected = co_await changes->next())
        if (*connected) co_return;
    co_await core::sleep_for(retry_pause.get());
}

// Asks for the link a few times, each time waiting up to retry_pause for it, so discovery and the
// set-up start as soon as the link is up; a device that still reads not connected is no error
// here (discovery then decides).
core::Task<void> bring_link_up(ble::Adapter& adapter, const DevicePtr& device, const LinkDriver& driver) {
    core::log::info(driver.target, "{}", driver.texts.connecting);
    for (int n = 0; n < kConnectRequests && !device->is_connected(); ++n) {
        // Subscribed before the request, so the change cannot slip past.
        auto changes = co_await device->watch_connection();
        adapter.connect(device);
        if (!changes) {
            core::log::debug(driver.target, "Could not watch the connection: {}", changes.error().text);
            co_await core::sleep_for(retry_pause.get());
            continue;
        }
        if (device->is_connected()) co_return;
        auto up = until_connected(std::move(*changes));
        (void)co_await core::with_timeout(std::move(up), retry_pause.get());
    }
}

core::Task<core::Status> discover_services(ble::Device& device, const LinkDriver& driver) {
    core::log::info(driver.target, "{}", driver.texts.discovering);
    for (int n = 1;; ++n) {
        auto services = co_await device.discover_services_uncached();
        if (services) co_return core::Status{};
        if (n >= kDiscoveryAttempts) {
            core::log::error(driver.target, "DISCOVER_SERVICES_FAILED: {}", services.error().text);
            co_return core::err("DISCOVER_SERVICES_FAILED");
        }
        co_await core::sleep_for(retry_pause.get());
    }
}

}  // namespace

Connection new_connection(std::shared_ptr<ble::Device> device) {
    static std::atomic<std::uint64_t> next_id{1};
    return Connection{next_id.fetch_add(1), std::move(device)};
}

core::Task<core::Status> connect(const LinkDriver& driver) {
    if (co_await driver.holds_connected()) co_return core::Status{};
    auto lease = co_await acquire_adapter();
    if (!lease) co_return core::err(lease.error());
    // A connect that waited here for another one finds that one's device and is done.
    if (co_await driver.holds_connected()) co_return core::Status{};

    ble::Adapter& adapter = lease->adapter();
    auto found = co_await find_device(adapter, driver);
    if (!found) co_return core::err(found.error());
    const DevicePtr device = *found;

    // From here a belt on the device may run with its link up while nothing holds it yet: a stop
    // asked meanwhile goes to the device and is owed to it, so its set-up writes one first. A
    // stop owed to this device from before (its link went while held) waits for this set-up, or
    // for the next connect's to it when this one fails before its set-up takes it.
    // Named, not built inside the co_await: GCC 12 destroys such a temporary twice.
    std::shared_ptr<ble::Device> linking = device;
    co_await driver.linking(std::move(linking));
    const bool was_connected = device->is_connected();
    co_await bring_link_up(adapter, device, driver);
    core::Status outcome = co_await discover_services(*device, driver);
    if (outcome) outcome = co_await driver.set_up(new_connection(device));
    std::shared_ptr<ble::Device> linked;
    co_await driver.linking(std::move(linked));
    if (!outcome) {
        // BlueZ may remove the objects behind handles cached on the way; the next connect
        // looks them up afresh.
        std::string id = device->id();
        co_await forget_device(std::move(id));
        if (!was_connected) co_await adapter.disconnect(device);
    }
    co_return outcome;
}

core::Task<void> disconnect(const LinkDriver& driver) {
    auto lease = co_await lease_adapter();
    if (!lease) co_return;
    const DevicePtr device = co_await driver.take_device();
    if (!device) co_return;
    // The slot is already empty, so the connection's tasks see it and end; the request's
    // outcome does not matter, the device is released either way.
    co_await lease->adapter().disconnect(device);
    driver.report_disconnected();
}

core::Task<void> stop(const LinkDriver& driver) {
    co_await driver.halt();
    co_await disconnect(driver);
    (void)co_await driver.tasks().stop(kTasksStopLimit);
}

core::Task<void> wait_until_disconnected(ble::Device& device, std::string_view log_target) {
    for (;;) {
        // Subscribe first, then read, so a change between the two is not missed.
        auto changes = co_await device.watch_connection();
        if (!device.is_connected()) co_return;
        if (changes) {
            while (auto connected = co_await (*changes)->next())
                if (!*connected) co_return;
            if (!device.is_connected()) co_return;
        } else {
            core::log::warn(log_target, "Could not watch the treadmill's connection: {}", changes.error().text);
        }
        co_await core::sleep_for(kWatchRetryPause);
    }
}

}  // namespace quelmo::treadmill
