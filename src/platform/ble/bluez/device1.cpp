/*
 * Answers device queries from the tracker's cached Device1 properties rather than by calling
 * BlueZ. Connection watching and the wait for service resolution are built on tracker listeners,
 * whose callbacks run on the event-loop thread and post into channels that the coroutines await.
 * Service lists come from tracked GATT objects whose Device property equals this device's path.
 */
#include "platform/ble/bluez/device1.hpp"

#include "core/timeout.hpp"
#include "platform/ble/bluez/event_stream.hpp"
#include "platform/ble/bluez/gatt_service1.hpp"

namespace quelmo::ble::bluez {

core::Task<Result<std::string>> Device1::name() {
    auto props = client_->tracker().properties(path_, kDeviceInterface);
    if (!props) co_return core::Err{Error{"the device is no longer known to BlueZ"}};
    auto name = get_string(*props, "Name");
    if (!name) co_return core::Err{Error{"the device has not told its name"}};
    co_return *name;
}

bool Device1::is_connected() const {
    auto props = client_->tracker().properties(path_, kDeviceInterface);
    return props && get_bool(*props, "Connected").value_or(false);
}

core::Task<Result<std::unique_ptr<Stream<bool>>>> Device1::watch_connection() {
    auto channel = std::make_shared<core::Channel<bool>>(kStreamBacklog);
    auto client = client_;
    // The clean-up does nothing, but capturing `client` keeps the bus client, and with it the
    // tracker the subscription is registered in, alive for the stream's life.
    auto stream = std::make_unique<EventStream<bool>>(channel, [client] {});
    const std::string path = path_;
    stream->hold(client_->tracker().listen([channel, path](const ObjectEvent& e) {
        if (e.path != path || e.interface != kDeviceInterface) return;
        // A removed object reports a disconnect. A Changed event that does not carry Connected,
        // such as an RSSI update, sends nothing.
        if (e.kind == ObjectEvent::Kind::Removed) {
            channel->try_send(false);
        } else if (auto connected = get_bool(e.changed, "Connected")) {
            channel->try_send(*connected);
        }
    }));
    co_return std::unique_ptr<Stream<bool>>(std::move(stream));
}

core::Task<Result<std::vector<std::shared_ptr<Service>>>> Device1::discover_services_uncached() {
    // BlueZ reads the services from the device itself on every connection and says so with
    // ServicesResolved; it has no call to ask again. Uncached discovery therefore waits until
    // the resolution of the current connection is done.
    auto resolved = std::make_shared<core::Channel<bool>>(kStreamBacklog);
    const std::string path = path_;
    // Listening starts before the properties are read, so a ServicesResolved change that lands
    // between the read and the wait still reaches the channel.
    auto subscription = client_->tracker().listen([resolved, path](const ObjectEvent& e) {
        if (e.path != path || e.interface != kDeviceInterface) return;
        // `== false` holds only for an explicit false; a Connected that is missing from the event
        // does not count as a drop.
        if (e.kind == ObjectEvent::Kind::Removed || get_bool(e.changed, "Connected") == false) {
            resolved->try_send(false);
        } else if (get_bool(e.changed, "ServicesResolved") == true) {
            resolved->try_send(true);
        }
    });
    auto props = client_->tracker().properties(path_, kDeviceInterface);
    if (!props || !get_bool(*props, "Connected").value_or(false)) {
        co_return core::Err{Error{"org.bluez.Error.NotConnected: Not Connected"}};
    }
    if (!get_bool(*props, "ServicesResolved").value_or(false)) {
        // The outcome is layered: an empty outer value means the timeout expired, an empty inner
        // value means the channel closed, and false means the link dropped.
        auto outcome = co_await core::with_timeout(resolved->receive(), kResolveLimit);
        if (!outcome) co_return core::Err{Error{"services were not resolved in time"}};
        if (!*outcome || !**outcome) co_return core::Err{Error{"the link was lost while resolving services"}};
    }
    co_return co_await services();
}

core::Task<Result<std::vector<std::shared_ptr<Service>>>> Device1::services() {
    // Only checks that the device is still tracked; a device whose services are not yet resolved
    // yields whatever GATT objects are tracked, possibly none.
    if (!client_->tracker().properties(path_, kDeviceInterface)) {
        co_return core::Err{Error{"the device is no longer known to BlueZ"}};
    }
    std::vector<std::shared_ptr<Service>> list;
    for (const auto& service : client_->tracker().gatt_children(kServiceInterface, "Device", path_))
        list.push_back(std::make_shared<GattService1>(client_, service.path, path_, service.uuid));
    co_return list;
}

}  // namespace quelmo::ble::bluez
