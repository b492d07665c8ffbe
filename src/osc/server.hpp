#pragma once
// The OSC server as one unit: the receive socket, its receiver task and the OSCQuery server
// that publishes it. Starts and stops run one at a time.
#include <optional>
#include <string>

#include "core/runtime.hpp"

namespace quelmo::osc {

/// "0.0.0.0:<port>", or nothing when the start failed (logged). A start that finds the server
/// running under the same service name, its receiver still going, keeps it (port, OSCQuery server
/// and advertisement) and answers the same address; any other start replaces it.
core::Task<std::optional<std::string>> start_osc_server(std::string service_name);
core::Task<void> stop_osc_server();
/// Exit: stops the server and ends its receiver tasks.
core::Task<void> shutdown_osc_server();

}  // namespace quelmo::osc
