#pragma once
// The one Bluetooth LE adapter of the process, shared by both treadmill drivers. Whoever holds
// the adapter lease has the adapter to itself: connects and disconnects of both drivers hold it
// while they work, so they never overlap. Lock order: the lease first, then a driver's values
// one at a time, the characteristic cache last.
#include <chrono>
#include <memory>
#include <optional>

#include "core/async_mutex.hpp"
#include "core/result.hpp"
#include "core/tunable.hpp"
#include "platform/ble/ble.hpp"

namespace quelmo::treadmill {

/// How long `get_adapter` waits for the adapter's radio before it gives up with
/// "ADAPTER_INIT_FAILED".
inline core::Tunable<std::chrono::milliseconds> adapter_wait_limit{std::chrono::seconds(10)};

/// The adapter, held exclusively until the lease is dropped.
class AdapterLease {
public:
    AdapterLease(core::AsyncMutex::Guard guard, std::shared_ptr<ble::Adapter> adapter)
        : guard_(std::move(guard)), adapter_(std::move(adapter)) {}
    ble::Adapter& adapter() const { return *adapter_; }

private:
    core::AsyncMutex::Guard guard_;
    std::shared_ptr<ble::Adapter> adapter_;
};

/// Makes sure an available adapter is stored (once stored it stays). Error codes:
/// "NO_ADAPTER_FOUND", "ADAPTER_INIT_FAILED" (detail in the log). Takes no lease meanwhile.
core::Task<core::Status> get_adapter();

/// `get_adapter`, then the lease. Its error codes.
core::Task<core::Result<AdapterLease>> acquire_adapter();

/// The lease on the stored adapter; nothing when none was ever stored.
core::Task<std::optional<AdapterLease>> lease_adapter();

/// Tests: forgets the stored adapter, so the next `get_adapter` asks the platform again.
core::Task<void> forget_adapter();

}  // namespace quelmo::treadmill
