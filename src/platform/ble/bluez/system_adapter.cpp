#include "platform/ble/bluez/system_adapter.hpp"

namespace quelmo::ble::bluez {

core::Task<std::shared_ptr<Adapter>> system_default_adapter() { co_return nullptr; }

}  // namespace quelmo::ble::bluez
