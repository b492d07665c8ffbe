#pragma once
// Finding, connecting and setting up an FTMS treadmill.
#include <chrono>

#include "core/result.hpp"
#include "core/runtime.hpp"

namespace quelmo::ftms {

/// How long the connect scans for an advertising treadmill.
inline constexpr std::chrono::milliseconds kScanLimit{5000};
/// Pause after each connection request and after each failed service discovery.
inline constexpr std::chrono::milliseconds kConnectRetryPause{1000};

struct ConnectTimings {
    std::chrono::steady_clock::duration scan_limit = kScanLimit;
    std::chrono::steady_clock::duration retry_pause = kConnectRetryPause;
};
void set_connect_timings(ConnectTimings timings);  // tests

/// Connects a treadmill, fills the driver's values, starts its tasks and sends the connection,
/// feature and speed-range events. Success also when a treadmill is already connected. Error:
/// an upper-case code (detail in the log).
core::Task<core::Status> connect_ftms();

}  // namespace quelmo::ftms
