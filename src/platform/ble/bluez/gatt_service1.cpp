#include "platform/ble/bluez/gatt_service1.hpp"

#include "platform/ble/bluez/gatt_characteristic1.hpp"

namespace quelmo::ble::bluez {

core::Task<Result<std::vector<std::shared_ptr<Characteristic>>>> GattService1::characteristics() {
    if (!client_->tracker().properties(path_, kServiceInterface)) {
        co_return core::Err{Error{"the service is no longer known to BlueZ"}};
    }
    std::vector<std::shared_ptr<Characteristic>> list;
    for (const auto& [path, props] : client_->tracker().objects_with(kCharacteristicInterface)) {
        if (get_string(props, "Service") != path_) continue;
        auto uuid = Uuid::parse(get_string(props, "UUID").value_or(""));
        if (!uuid) continue;
        list.push_back(std::make_shared<GattCharacteristic1>(client_, path, device_path_, *uuid));
    }
    co_return list;
}

}  // namespace quelmo::ble::bluez
