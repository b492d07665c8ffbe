/*
 * Lists a service's characteristics from the tracked object tree, without a bus call.
 */
#include "platform/ble/bluez/gatt_service1.hpp"

#include "platform/ble/bluez/gatt_characteristic1.hpp"

namespace quelmo::ble::bluez {

core::Task<Result<std::vector<std::shared_ptr<Characteristic>>>> GattService1::characteristics() {
    if (!client_->tracker().properties(path_, kServiceInterface)) {
        co_return core::Err{Error{"the service is no longer known to BlueZ"}};
    }
    std::vector<std::shared_ptr<Characteristic>> list;
    // The children are tracked characteristic objects whose Service property equals this path, and
    // each one is given the device path passed down from the service.
    for (const auto& characteristic : client_->tracker().gatt_children(kCharacteristicInterface, "Service", path_))
        list.push_back(
            std::make_shared<GattCharacteristic1>(client_, characteristic.path, device_path_, characteristic.uuid));
    co_return list;
}

}  // namespace quelmo::ble::bluez
