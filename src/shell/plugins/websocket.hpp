#pragma once
// The page's WebSocket client operations and the connections they hold for the pages.
#include <cstddef>

#include "shell/plugins/operation.hpp"

namespace quelmo::shell::plugins {

/// Opens a connection for the calling page: {url, onMessage, config?: {headers}} answers its id.
core::Task<core::CommandOutcome> websocket_connect(Caller caller, core::Json args);
/// Sends a frame on one of the calling window's connections: {id, message}.
core::Task<core::CommandOutcome> websocket_send(Caller caller, core::Json args);

/// How many connections the pages hold, those still opening included.
std::size_t websocket_connections_held();

}  // namespace quelmo::shell::plugins
