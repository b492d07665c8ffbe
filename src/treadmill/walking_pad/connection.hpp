#pragma once
#include "core/result.hpp"
#include "core/runtime.hpp"

namespace quelmo::walking_pad {

/// Finds a WalkingPad (already connected, or by a scan), connects it, stores it with its
/// model's speed range and starts the connection's four tasks. Holds the adapter lease from
/// the search to its return. Codes: those of the adapter and of the characteristic lookup,
/// "CHECK_ADAPTER_CONNECTED_DEVICES_FAILED", "OPEN_DEVICE_FAILED", "SCAN_FAILED",
/// "DEVICE_NOT_FOUND", "DISCOVER_SERVICES_FAILED", "NOTIFY_SUBSCRIPTION_FAILED".
core::Task<core::Status> connect_walking_pad();

/// Takes the link down and forgets the WalkingPad; nothing happens when none is held.
core::Task<void> disconnect_walking_pad();

/// At exit: stops the belt, takes the link down and ends the connections' tasks.
core::Task<void> stop_walking_pad();

}  // namespace quelmo::walking_pad
