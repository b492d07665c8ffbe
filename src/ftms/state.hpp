#pragma once
// The driver's process-wide values, each behind its own async mutex and locked alone, after
// the adapter slot when that is held.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "core/async_mutex.hpp"
#include "ftms/models.hpp"
#include "platform/ble/ble.hpp"

namespace quelmo::ftms {

/// One connection to a treadmill. Its tasks and its disconnect watch carry it, so that they
/// can tell their own connection from a later one and leave the later one alone.
struct Connection {
    Connection(std::uint64_t connection_id, std::shared_ptr<ble::Device> connected_device)
        : id(connection_id), device(std::move(connected_device)) {}

    const std::uint64_t id;
    const std::shared_ptr<ble::Device> device;

    /// Control-point procedures run one at a time, so each response finds its procedure.
    core::AsyncMutex control_mutex;
    /// The control point's indications (guarded by control_mutex); null while not enabled.
    std::unique_ptr<ble::Stream<ble::Bytes>> control_responses;
    /// A silent treadmill is reported once per connection.
    std::atomic<bool> silence_reported{false};
};

/// A connection with an identity no earlier one had.
std::shared_ptr<Connection> make_connection(std::shared_ptr<ble::Device> device);

/// The treadmill state with the connection that created it: only that connection's tasks
/// may change it.
struct StoredState {
    std::optional<FTMSTreadmillState> state;
    std::uint64_t connection_id = 0;
};

core::Guarded<std::shared_ptr<Connection>>& device_slot();
core::Guarded<StoredState>& state_slot();
core::Guarded<std::optional<MachineFeatures>>& machine_features_slot();
core::Guarded<std::optional<TargetSettingFeatures>>& target_setting_features_slot();
core::Guarded<std::optional<FTMSSupportedSpeedRange>>& speed_range_slot();

/// The connection in the device slot, or null.
core::Task<std::shared_ptr<Connection>> current_connection();
/// Whether the device slot still holds this connection.
core::Task<bool> holds(const Connection& connection);
/// Empties the device slot when it holds this connection; true when it did.
core::Task<bool> release(const Connection& connection);

}  // namespace quelmo::ftms
