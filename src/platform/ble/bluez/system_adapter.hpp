#pragma once
// The BlueZ client behind `ble::default_adapter` on Linux: the adapter BlueZ exports on the
// system bus (DBUS_SYSTEM_BUS_ADDRESS when set).
#include <memory>

#include "platform/ble/ble.hpp"

namespace quelmo::ble::bluez {

/// The first adapter on the system bus, or null when there is none or the bus cannot be reached.
core::Task<std::shared_ptr<Adapter>> system_default_adapter();

}  // namespace quelmo::ble::bluez
