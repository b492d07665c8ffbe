#pragma once
// The loopback listener's life: start, stop, status and port, and the accept task. Starts and
// stops run one at a time.
#include <chrono>
#include <cstdint>

#include "core/result.hpp"
#include "core/runtime.hpp"
#include "ws/models.hpp"

namespace quelmo::ws {

/// Binds 127.0.0.1:`port` (0: a port the system picks) and starts accepting. The port event,
/// carrying the bound port for 0, goes out before the status event.
core::Task<core::Result<void, WebSocketServerStartError>> start_server(std::uint16_t port);

/// Stops taking connections, closes the listener and waits for the accept task to end, then
/// closes every client; a stop after a failed bind only resets the status.
core::Task<core::Result<void, WebSocketServerStopError>> stop_server();

core::Task<WebSocketServerStatus> server_status();
/// The port of the last start that passed the status check (the bound one for port 0); 0
/// before the first.
core::Task<std::uint16_t> server_port();

/// At exit: stops a running server, its closes limited to `close_limit`.
core::Task<void> shut_down_server(std::chrono::steady_clock::duration close_limit);

}  // namespace quelmo::ws
