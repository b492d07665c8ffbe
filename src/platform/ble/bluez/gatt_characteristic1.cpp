#include "platform/ble/bluez/gatt_characteristic1.hpp"

#include <optional>

#include "platform/ble/bluez/event_stream.hpp"

namespace quelmo::ble::bluez {

using Options = std::map<std::string, sdbus::Variant>;

core::Task<Result<Bytes>> GattCharacteristic1::read() {
    co_return co_await client_->call<Bytes>(
        path_, kCharacteristicInterface, "ReadValue", [](sdbus::MethodCall& m) { m << Options{}; },
        [](sdbus::MethodReply& reply) {
            Bytes value;
            reply >> value;
            return value;
        });
}

core::Task<Status> GattCharacteristic1::write(Bytes value, WriteType type) {
    // The type is always named: without it BlueZ picks by the characteristic's flags, and a
    // WalkingPad command must go without response, an FTMS control point with one.
    const std::string procedure = type == WriteType::WithResponse ? "request" : "command";
    co_return co_await client_->call_void(path_, kCharacteristicInterface, "WriteValue",
                                          [&value, &procedure](sdbus::MethodCall& m) {
                                              m << value << Options{{"type", sdbus::Variant(procedure)}};
                                          });
}

core::Task<Result<std::unique_ptr<Stream<Bytes>>>> GattCharacteristic1::subscribe(Repeats repeats,
                                                                                  std::shared_ptr<Arrivals> arrivals) {
    auto channel = std::make_shared<core::Channel<Bytes>>(kStreamBacklog);
    auto client = client_;
    const std::string path = path_;
    auto stream = std::make_unique<EventStream<Bytes>>(channel, [client, path] {
        if (client->notify_user_removed(path)) client->call_and_forget(path, kCharacteristicInterface, "StopNotify");
    });
    // Listening starts before StartNotify, so the first value cannot slip past. Notifications
    // and indications both arrive as changes of Value; a lost link or a vanished object ends
    // the stream.
    const std::string device_path = device_path_;
    // The value the stream gave last; the listener runs on the event-loop thread alone.
    auto last = std::make_shared<std::optional<Bytes>>();
    stream->hold(client_->tracker().listen([channel, path, device_path, repeats, last, arrivals](const ObjectEvent& e) {
        if (e.path == path && e.interface == kCharacteristicInterface) {
            if (e.kind == ObjectEvent::Kind::Removed) {
                channel->close();
            } else if (e.kind == ObjectEvent::Kind::Changed) {
                auto value = get_bytes(e.changed, "Value");
                if (!value) return;
                if (arrivals) arrivals->note(std::chrono::steady_clock::now());
                if (repeats == Repeats::Dropped && *last == *value) return;
                if (channel->try_send(*value) && repeats == Repeats::Dropped) *last = std::move(value);
            }
        } else if (e.path == device_path && e.interface == kDeviceInterface) {
            if (e.kind == ObjectEvent::Kind::Removed || get_bool(e.changed, "Connected") == false) channel->close();
        }
    }));
    // Counted before the call, so a stream of this process that ends meanwhile sends no
    // StopNotify that would cut this one off.
    client_->notify_user_added(path_);
    Status started = co_await client_->call_void(path_, kCharacteristicInterface, "StartNotify");
    if (!started) {
        client_->notify_user_removed(path_);
        stream->abandon();
        co_return core::Err{started.error()};
    }
    co_return std::unique_ptr<Stream<Bytes>>(std::move(stream));
}

}  // namespace quelmo::ble::bluez
