#pragma once
// org.bluez.Device1 as a `ble::Device`. Its id is the device's Bluetooth address.
#include <memory>
#include <string>

#include "platform/ble/ble.hpp"
#include "platform/ble/bluez/bus_client.hpp"

namespace quelmo::ble::bluez {

/// How long an uncached discovery waits for BlueZ to finish resolving the services.
inline constexpr std::chrono::seconds kResolveLimit{10};

class Device1 final : public Device {
public:
    Device1(std::shared_ptr<BusClient> client, std::string path, std::string address)
        : client_(std::move(client)), path_(std::move(path)), address_(std::move(address)) {}
    std::string id() const override { return address_; }
    core::Task<Result<std::string>> name() override;
    bool is_connected() const override;
    core::Task<Result<std::unique_ptr<Stream<bool>>>> watch_connection() override;
    core::Task<Result<std::vector<std::shared_ptr<Service>>>> discover_services_uncached() override;
    core::Task<Result<std::vector<std::shared_ptr<Service>>>> services() override;

    const std::string& path() const { return path_; }

private:
    std::shared_ptr<BusClient> client_;
    std::string path_;
    std::string address_;
};

}  // namespace quelmo::ble::bluez
