/*
 * Backs the BLE adapter interface with one BlueZ adapter object over D-Bus. Queries for devices
 * read the client's object tracker cache and keep only devices whose Adapter property is this
 * adapter's path. wait_available and scan each start a tracker listener before their D-Bus call,
 * so a signal that follows the reply is still caught. Devices are handed out as Device1 objects on
 * their object path, with the Bluetooth Address as id, or the path when no Address is known.
 */
#include "platform/ble/bluez/adapter1.hpp"

#include <algorithm>

#include "core/timeout.hpp"
#include "platform/ble/bluez/device1.hpp"
#include "platform/ble/bluez/event_stream.hpp"

namespace quelmo::ble::bluez {
namespace {

// An empty filter matches every device; advertised UUID texts that do not parse are skipped.
bool offers_any(const Properties& device, const std::vector<Uuid>& services) {
    if (services.empty()) return true;
    for (const auto& text : get_strings(device, "UUIDs")) {
        auto uuid = Uuid::parse(text);
        if (uuid && std::find(services.begin(), services.end(), *uuid) != services.end()) return true;
    }
    return false;
}

}  // namespace

core::Task<Status> Adapter1::wait_available(std::chrono::steady_clock::duration limit) {
    auto powered = std::make_shared<core::Channel<bool>>(kStreamBacklog);
    const std::string path = path_;
    auto subscription = client_->tracker().listen([powered, path](const ObjectEvent& e) {
        // Only a change that sets Powered to true is sent; a change to false, or one without
        // Powered, is ignored.
        if (e.path == path && e.interface == kAdapterInterface && get_bool(e.changed, "Powered") == true) {
            powered->try_send(true);
        }
    });
    // Asked of BlueZ rather than the tracker: the answer is as current as the call, and a
    // power-on after it comes as a signal behind the reply, which the listener above catches.
    auto powered_now = co_await client_->call<bool>(
        path_, "org.freedesktop.DBus.Properties", "Get",
        [](sdbus::MethodCall& m) { m << std::string(kAdapterInterface) << std::string("Powered"); },
        [](sdbus::MethodReply& reply) {
            sdbus::Variant value;
            reply >> value;
            return value.get<bool>();
        });
    if (!powered_now) co_return core::Err{powered_now.error()};
    if (*powered_now) co_return Status{};
    // Reached only when the Get call said unpowered; a timeout while waiting becomes an error.
    auto outcome = co_await core::with_timeout(powered->receive(), limit);
    if (!outcome) {
        // Example: a limit of 2.5 s gives "within 2500 ms"; a fractional millisecond is truncated.
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
        co_return core::Err{Error{"the adapter was not powered on within " + std::to_string(ms) + " ms"}};
    }
    co_return Status{};
}

core::Task<Result<std::vector<std::shared_ptr<Device>>>> Adapter1::connected_devices(std::vector<Uuid> services) {
    std::vector<std::shared_ptr<Device>> list;
    for (const auto& [path, props] : client_->tracker().objects_with(kDeviceInterface)) {
        // Devices of other adapters are skipped, as are those whose Connected property is missing
        // or false.
        if (get_string(props, "Adapter") != path_ || !get_bool(props, "Connected").value_or(false)) continue;
        if (!offers_any(props, services)) continue;
        list.push_back(std::make_shared<Device1>(client_, path, get_string(props, "Address").value_or(path)));
    }
    co_return list;
}

core::Task<Result<std::shared_ptr<Device>>> Adapter1::open_device(std::string id) {
    for (const auto& [path, props] : client_->tracker().objects_with(kDeviceInterface)) {
        // The id is matched against the Address property only.
        if (get_string(props, "Adapter") == path_ && get_string(props, "Address") == id) {
            co_return std::shared_ptr<Device>(std::make_shared<Device1>(client_, path, id));
        }
    }
    co_return core::Err{Error{"org.bluez.Error.DoesNotExist: no device " + id}};
}

core::Task<Result<std::unique_ptr<Stream<Advertisement>>>> Adapter1::scan(std::vector<Uuid> services) {
    std::vector<std::string> uuids;
    for (const auto& u : services) uuids.push_back(u.to_string());
    // The filter is set before StartDiscovery so that discovery runs filtered from its start; if
    // the filter fails, discovery is never started.
    Status filtered =
        co_await client_->call_void(path_, kAdapterInterface, "SetDiscoveryFilter", [&uuids](sdbus::MethodCall& m) {
            m << std::map<std::string, sdbus::Variant>{{"UUIDs", sdbus::Variant(uuids)},
                                                       {"Transport", sdbus::Variant(std::string("le"))}};
        });
    if (!filtered) co_return core::Err{filtered.error()};

    auto channel = std::make_shared<core::Channel<Advertisement>>(kStreamBacklog);
    auto client = client_;
    const std::string adapter_path = path_;
    // The stream's closing action sends StopDiscovery without waiting for its reply.
    auto stream = std::make_unique<EventStream<Advertisement>>(
        channel, [client, adapter_path] { client->call_and_forget(adapter_path, kAdapterInterface, "StopDiscovery"); });
    // Every sighting is an advertisement: a device object appearing, or a new RSSI of one.
    ObjectTracker* tracker = &client_->tracker();
    // The listener is held by the stream, so sightings stop arriving when the stream is gone.
    stream->hold(client_->tracker().listen([channel, client, adapter_path, services, tracker](const ObjectEvent& e) {
        if (e.interface != kDeviceInterface || e.kind == ObjectEvent::Kind::Removed) return;
        // A Changed event counts as a sighting only when it carries RSSI. Since it holds only the
        // changed properties, the full set is read from the tracker; an Added event already
        // carries them all.
        if (e.kind == ObjectEvent::Kind::Changed && !get_int(e.changed, "RSSI")) return;
        auto props = e.kind == ObjectEvent::Kind::Added ? std::optional<Properties>(e.changed)
                                                        : tracker->properties(e.path, kDeviceInterface);
        if (!props || get_string(*props, "Adapter") != adapter_path || !offers_any(*props, services)) return;
        auto device = std::make_shared<Device1>(client, e.path, get_string(*props, "Address").value_or(e.path));
        // try_send does not wait, so no listener call blocks on a slow reader.
        channel->try_send(Advertisement{std::move(device), get_string(*props, "Name")});
    }));
    // The listener is already in place here, so devices seen right after discovery starts are not
    // missed.
    Status started = co_await client_->call_void(path_, kAdapterInterface, "StartDiscovery");
    if (!started) {
        stream->abandon();
        co_return core::Err{started.error()};
    }
    co_return std::unique_ptr<Stream<Advertisement>>(std::move(stream));
}

void Adapter1::connect(std::shared_ptr<Device> device) {
    // Handles not made by this client fail the cast and are silently ignored, here and in
    // disconnect.
    auto bluez_device = std::dynamic_pointer_cast<Device1>(device);
    if (!bluez_device) return;
    // Its outcome shows in the connection status; a failure goes to the debug log.
    client_->call_and_forget(bluez_device->path(), kDeviceInterface, "Connect");
}

core::Task<void> Adapter1::disconnect(std::shared_ptr<Device> device) {
    auto bluez_device = std::dynamic_pointer_cast<Device1>(device);
    if (!bluez_device) co_return;
    // The reply is awaited, so the caller resumes only after BlueZ has answered, but success or
    // failure is not examined.
    Status ignored = co_await client_->call_void(bluez_device->path(), kDeviceInterface, "Disconnect");
    (void)ignored;
}

}  // namespace quelmo::ble::bluez
