/*
 * Adapts one BlueZ adapter object, named by its bus path, to the `Adapter` interface, with every
 * operation going through the shared `BusClient` that owns the bus connection and the tracked
 * object tree.
 */
#pragma once
// org.bluez.Adapter1 as a `ble::Adapter`.
#include <memory>
#include <string>

#include "platform/ble/ble.hpp"
#include "platform/ble/bluez/bus_client.hpp"

namespace quelmo::ble::bluez {

class Adapter1 final : public Adapter {
public:
    Adapter1(std::shared_ptr<BusClient> client, std::string path)
        : client_(std::move(client)), path_(std::move(path)) {}
    core::Task<Status> wait_available(std::chrono::steady_clock::duration limit) override;
    core::Task<Result<std::vector<std::shared_ptr<Device>>>> connected_devices(std::vector<Uuid> services) override;
    core::Task<Result<std::shared_ptr<Device>>> open_device(std::string id) override;
    core::Task<Result<std::unique_ptr<Stream<Advertisement>>>> scan(std::vector<Uuid> services) override;
    void connect(std::shared_ptr<Device> device) override;
    core::Task<void> disconnect(std::shared_ptr<Device> device) override;

private:
    // Shared ownership keeps the bus connection, its event-loop thread and the tracker alive while
    // this adapter exists.
    std::shared_ptr<BusClient> client_;
    std::string path_;
};

}  // namespace quelmo::ble::bluez
