#pragma once
// org.bluez.GattService1 as a `ble::Service`: its characteristics come from the tracked object
// tree, which is BlueZ's GATT cache for the device.
#include <memory>
#include <string>

#include "platform/ble/ble.hpp"
#include "platform/ble/bluez/bus_client.hpp"

namespace quelmo::ble::bluez {

class GattService1 final : public Service {
public:
    GattService1(std::shared_ptr<BusClient> client, std::string path, std::string device_path, Uuid uuid)
        : client_(std::move(client)), path_(std::move(path)), device_path_(std::move(device_path)), uuid_(uuid) {}
    Uuid uuid() const override { return uuid_; }
    core::Task<Result<std::vector<std::shared_ptr<Characteristic>>>> characteristics() override;

private:
    std::shared_ptr<BusClient> client_;
    std::string path_;
    std::string device_path_;
    Uuid uuid_;
};

}  // namespace quelmo::ble::bluez
