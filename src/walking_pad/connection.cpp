/*
 * Connects to a WalkingPad with the Bluetooth adapter slot locked. It reuses a device already
 * linked, or opens one the adapter reports connected for the pad's service, or scans for one
 * within scan_limit. It then asks for the link, discovers services with retries, stores the device
 * under a fresh connection number and resets status, queue and speed range. Last, it starts the
 * notify, poll, writer and disconnect-watch tasks. A failure after the link request takes down
 * only a link this connect made, and a failure after storing also forgets the device.
 */
#include "walking_pad/connection.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "bt/bt.hpp"
#include "core/events.hpp"
#include "core/log.hpp"
#include "core/panic.hpp"
#include "walking_pad/events.hpp"
#include "walking_pad/protocol.hpp"
#include "walking_pad/state.hpp"
#include "walking_pad/tasks.hpp"

namespace quelmo::walking_pad {
namespace {

constexpr std::string_view kTarget = "quelmo_lib::walking_pad";
// Up to three connect requests, each followed by connect_retry_pause, so bring_link_up waits at
// most three pauses.
constexpr int kConnectRequests = 3;
// Four discovery tries in all, with discovery_retry_pause between them but not after the last.
constexpr int kDiscoveryAttempts = 4;

using DevicePtr = std::shared_ptr<ble::Device>;

std::vector<ble::Uuid> service_filter() { return {ble::Uuid::from_u16(kServiceUuid16)}; }

// Empties the slot when it still holds a device that no longer reads connected; true when it
// holds a connected one.
core::Task<bool> holds_connected_device() {
    auto& slot = device_slot();
    auto guard = co_await slot.lock();
    if (guard->device == nullptr) co_return false;
    if (guard->device->is_connected()) co_return true;
    // A stale device is dropped here, so the caller goes on to a fresh connect instead of reusing
    // it.
    guard->device.reset();
    co_return false;
}

core::Task<std::string> name_or(ble::Device& device, std::string_view fallback) {
    auto name = co_await device.name();
    co_return name ? std::move(*name) : std::string(fallback);
}

core::Task<core::Result<DevicePtr>> find_connected(ble::Adapter& adapter, std::vector<DevicePtr> devices) {
    // Only the first reported device is opened; any others are ignored.
    auto opened = co_await adapter.open_device(devices.front()->id());
    if (!opened) {
        core::log::error(kTarget, "OPEN_DEVICE_FAILED: {}", opened.error().text);
        co_return core::err("OPEN_DEVICE_FAILED");
    }
    if (core::log::enabled(core::log::Level::Info)) {
        const std::string name = co_await name_or(**opened, "Unknown Device Name");
        core::log::info(kTarget, "Found connected WalkingPad device: {}", core::debug_str(name));
    }
    co_return std::move(*opened);
}

core::Task<core::Result<DevicePtr>> scan_for_device(ble::Adapter& adapter) {
    using namespace core::asio::experimental::awaitable_operators;
    core::log::debug(kTarget, "Scanning for WalkingPad device...");
    auto scan = co_await adapter.scan(service_filter());
    if (!scan) {
        core::log::error(kTarget, "SCAN_FAILED: {}", scan.error().text);
        co_return core::err("SCAN_FAILED");
    }
    core::asio::steady_timer timer(co_await core::asio::this_coro::executor, timing().scan_limit);
    // Races the first advertisement against scan_limit: index 0 is the stream's result, index 1
    // the timer.
    auto first = co_await ((*scan)->next() || timer.async_wait(core::asio::use_awaitable));
    // Dropping the stream ends the scan, on every path.
    scan->reset();
    if (first.index() == 1) {
        core::log::debug(kTarget, "No WalkingPad could be found");
        co_return core::err("DEVICE_NOT_FOUND");
    }
    auto advertisement = std::get<0>(std::move(first));
    if (!advertisement) {
        core::log::error(kTarget, "DEVICE_NOT_FOUND");
        co_return core::err("DEVICE_NOT_FOUND");
    }
    core::log::info(kTarget, "Scan found WalkingPad device: {}",
                    core::debug_str(advertisement->local_name.value_or("Unknown Device Name")));
    co_return std::move(advertisement->device);
}

// Asks for the link until the device reads connected; a device that never does is no error
// here (discovery then decides).
core::Task<void> bring_link_up(ble::Adapter& adapter, const DevicePtr& device) {
    core::log::info(kTarget, "Connecting to WalkingPad device...");
    for (int n = 0; !device->is_connected() && n < kConnectRequests; ++n) {
        // The request is not awaited; the loop checks is_connected after each pause instead.
        adapter.connect(device);
        co_await core::sleep_for(timing().connect_retry_pause);
    }
}

core::Task<core::Status> discover_services(ble::Device& device) {
    core::log::info(kTarget, "Discovering WalkingPad services...");
    // Trace: at n=0, 1 and 2 a failure sleeps and retries; at n=3, n+1 reaches 4 and the failure
    // is returned.
    for (int n = 0;; ++n) {
        auto services = co_await device.discover_services_uncached();
        if (services) co_return core::Status{};
        if (n + 1 >= kDiscoveryAttempts) {
            core::log::error(kTarget, "DISCOVER_SERVICES_FAILED: {}", services.error().text);
            co_return core::err("DISCOVER_SERVICES_FAILED");
        }
        co_await core::sleep_for(timing().discovery_retry_pause);
    }
}

// The part of the connect that runs with the adapter slot held.
core::Task<core::Status> connect_with_adapter(ble::Adapter& adapter) {
    // A connect that waited here for another one finds that one's device and is done.
    const bool already = co_await holds_connected_device();
    if (already) co_return core::Status{};

    auto connected = co_await adapter.connected_devices(service_filter());
    if (!connected) {
        core::log::error(kTarget, "CHECK_ADAPTER_CONNECTED_DEVICES_FAILED: {}", connected.error().text);
        co_return core::err("CHECK_ADAPTER_CONNECTED_DEVICES_FAILED");
    }
    core::Result<DevicePtr> found = core::err("DEVICE_NOT_FOUND");
    if (connected->empty()) {
        found = co_await scan_for_device(adapter);
    } else {
        found = co_await find_connected(adapter, std::move(*connected));
    }
    if (!found) co_return core::err(found.error());
    DevicePtr device = std::move(*found);

    // Taken before bring_link_up so fail can tell a link that already existed from one this
    // connect made.
    const bool was_connected = device->is_connected();
    co_await bring_link_up(adapter, device);
    // A failure from here on takes down a link that this connect brought up.
    auto fail = [&](std::string code) -> core::Task<core::Status> {
        // The disconnect's outcome is ignored; the failure's code is returned either way.
        if (!was_connected) co_await adapter.disconnect(device);
        co_return core::err(std::move(code));
    };
    if (auto discovered = co_await discover_services(*device); !discovered) co_return co_await fail(discovered.error());

    // The fresh connection number lets each task and forget_device tell this connection from a
    // later one stored in the same slot.
    const Link link{device, next_connection_number()};
    const DeviceSlot stored{device, link.connection};
    // Stored before any task starts, since each task ends once the slot no longer holds its
    // connection.
    co_await device_slot().store(stored);
    const std::optional<WalkingPadStatus> no_status;
    co_await status_store().store(no_status);
    co_await clear_command_queue();
    const std::string model = co_await name_or(*device, "Unknown Device");
    // The model name picks the speed range that set_speed clamps against.
    co_await set_supported_speed_range(supported_speed_range_for_model(model));

    auto forget_device = [&](std::string code) -> core::Task<core::Status> {
        {
            auto& slot = device_slot();
            auto guard = co_await slot.lock();
            // Cleared only while the slot still holds this connection, so a newer connection
            // stored meanwhile is left alone.
            if (guard->holds(link.connection)) guard->device.reset();
        }
        co_await set_supported_speed_range(std::nullopt);
        co_return co_await fail(std::move(code));
    };

    // The starters are named before the co_await: GCC 12 can destroy a temporary made inside a
    // co_await expression twice.
    const bt::ReportingTask notify_task = [link](std::shared_ptr<ReadyChannel> ready) {
        return status_notify_task(link, std::move(ready));
    };
    // Awaits the task's readiness report; a failure code from it is returned after the device is
    // forgotten.
    auto notify_ready = co_await bt::start_reporting_task(notify_task, "NOTIFY_SUBSCRIPTION_FAILED", kTarget);
    if (!notify_ready) co_return co_await forget_device(notify_ready.error());

    // The poll reports no readiness and is not awaited; if the writer fails below, the poll ends
    // once the slot no longer holds this connection.
    core::spawn(status_poll_task(link.connection));

    const bt::ReportingTask writer_task = [link](std::shared_ptr<ReadyChannel> ready) {
        return command_writer_task(link, std::move(ready));
    };
    auto writer_ready = co_await bt::start_reporting_task(writer_task, "CMD_WRITE_FAILED", kTarget);
    if (!writer_ready) co_return co_await forget_device(writer_ready.error());

    // The disconnect watch starts last, only once both reporting tasks are ready.
    core::spawn(watch_walking_pad_disconnect(link));
    core::log::info(kTarget, "WalkingPad connected!");
    core::send_event(WalkingPadDeviceConnectionStatusUpdatedEvent{true});
    co_return core::Status{};
}

}  // namespace

core::Task<core::Status> connect_walking_pad() {
    // Checked here before fetching the adapter, and again under the adapter lock in
    // connect_with_adapter, since another connect may finish while this one waits.
    const bool already = co_await holds_connected_device();
    if (already) co_return core::Status{};

    // get_adapter returns at once when the slot holds an adapter already.
    if (auto got = co_await bt::get_adapter(); !got) co_return got;
    auto& slot = bt::adapter_slot();
    // Held for the whole connect, so two connects, or a connect and a disconnect, never
    // interleave.
    auto guard = co_await slot.mutex.lock();
    std::shared_ptr<ble::Adapter> adapter = slot.adapter;
    // get_adapter succeeded or the slot was filled already, and nothing empties it.
    if (adapter == nullptr) core::panic("connect_walking_pad: the adapter slot is empty after get_adapter");
    co_return co_await connect_with_adapter(*adapter);
}

}  // namespace quelmo::walking_pad
