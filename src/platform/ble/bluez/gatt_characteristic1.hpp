/*
 * Wraps one GATT characteristic object, known by its bus path, for reading, writing and
 * subscribing through the shared `BusClient`. The owning device's path is kept so that a
 * subscription can end when that device disconnects or disappears.
 */
#pragma once
// org.bluez.GattCharacteristic1 as a `ble::Characteristic`.
#include <memory>
#include <string>

#include "platform/ble/ble.hpp"
#include "platform/ble/bluez/bus_client.hpp"

namespace quelmo::ble::bluez {

class GattCharacteristic1 final : public Characteristic {
public:
    GattCharacteristic1(std::shared_ptr<BusClient> client, std::string path, std::string device_path, Uuid uuid)
        : client_(std::move(client)), path_(std::move(path)), device_path_(std::move(device_path)), uuid_(uuid) {}
    Uuid uuid() const override { return uuid_; }
    core::Task<Result<Bytes>> read() override;
    core::Task<Status> write(Bytes value, WriteType type) override;
    core::Task<Result<std::unique_ptr<Stream<Bytes>>>> subscribe(Repeats repeats,
                                                                 std::shared_ptr<Arrivals> arrivals = nullptr) override;

private:
    std::shared_ptr<BusClient> client_;
    std::string path_;
    // Watched by `subscribe`, so that a stream closes when this device disconnects or is removed.
    std::string device_path_;
    Uuid uuid_;
};

}  // namespace quelmo::ble::bluez
