#pragma once
// The treadmill link's way to a treadmill's characteristics, with a per-device cache so that
// repeated lookups (every command, every task) cost no radio traffic after the first.
#include <memory>
#include <string>

#include "core/result.hpp"
#include "platform/ble/ble.hpp"

namespace quelmo::treadmill {

/// A characteristic of an open device by service and characteristic uuid, from the cache or by
/// discovery (which caches the whole service). Error codes: "DISCOVER_SERVICES_FAILED",
/// "SERVICES_NOT_FOUND", "SERVICE_NOT_FOUND", "CHARACTERISTICS_NOT_FOUND",
/// "CHARACTERISTIC_NOT_FOUND" (detail in the log).
core::Task<core::Result<std::shared_ptr<ble::Characteristic>>> get_characteristic(ble::Device& device,
                                                                                  ble::Uuid service,
                                                                                  ble::Uuid characteristic);

/// Drops the cache entry of a device, so the next lookup discovers afresh (after a disconnect
/// or a refused connect: BlueZ may remove the objects behind the cached handles).
core::Task<void> forget_device(std::string device_id);

}  // namespace quelmo::treadmill
