#pragma once
// The treadmill link's way to the Bluetooth LE adapter and to a treadmill's characteristics.
// Lock order: the adapter slot is always taken first; the characteristic cache last, and only
// for map work.
#include <chrono>
#include <memory>
#include <string>

#include "core/async_mutex.hpp"
#include "core/result.hpp"
#include "platform/ble/ble.hpp"

namespace quelmo::bt {

/// How long a connect waits for the adapter's radio before it gives up with
/// "ADAPTER_INIT_FAILED".
inline constexpr std::chrono::seconds kAdapterWaitLimit{10};
/// Tests shorten the wait limit; null duration restores `kAdapterWaitLimit`.
void set_adapter_wait_limit(std::chrono::steady_clock::duration limit);

/// The one adapter of the process: empty until the first successful `get_adapter`, then kept.
/// Connect and disconnect operations of both drivers hold its mutex while they work.
struct AdapterSlot {
    core::AsyncMutex mutex;
    std::shared_ptr<ble::Adapter> adapter;
};
AdapterSlot& adapter_slot();

/// Makes sure the slot holds an available adapter. Error codes: "NO_ADAPTER_FOUND",
/// "ADAPTER_INIT_FAILED" (detail in the log).
core::Task<core::Status> get_adapter();

/// A characteristic of an open device by service and characteristic uuid, from the per-device
/// cache or by discovery (which caches the whole service). Error codes:
/// "DISCOVER_SERVICES_FAILED", "SERVICES_NOT_FOUND", "SERVICE_NOT_FOUND",
/// "CHARACTERISTICS_NOT_FOUND", "CHARACTERISTIC_NOT_FOUND".
core::Task<core::Result<std::shared_ptr<ble::Characteristic>>> get_characteristic(ble::Device& device,
                                                                                 ble::Uuid service,
                                                                                 ble::Uuid characteristic);

/// Drops the cache entry of a device, so the next lookup discovers afresh (on disconnect).
core::Task<void> forget_device(std::string device_id);

}  // namespace quelmo::bt
