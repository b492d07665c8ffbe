#pragma once
// Finding, connecting and setting up an FTMS treadmill, and taking its link down.
#include "core/result.hpp"
#include "core/runtime.hpp"

namespace quelmo::ftms {

/// Connects a treadmill, fills the driver's values, starts its tasks and sends the connection,
/// feature and speed-range events. Success also when a treadmill is already connected. Error:
/// an upper-case code (detail in the log).
core::Task<core::Status> connect_ftms();

/// Takes the link down and forgets the treadmill; nothing happens when none is held.
core::Task<void> disconnect_ftms();

/// At exit: stops the belt, takes the link down and ends the connections' tasks.
core::Task<void> stop_ftms();

}  // namespace quelmo::ftms
