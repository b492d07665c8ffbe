/*
 * Event types of the WebSocket API, each with a payload() that builds its JSON: client events
 * carry the client's id, plus the text for a received message; status carries its variant name,
 * port the bare number.
 */
#pragma once
#include <cstdint>
#include <string>

#include "core/events.hpp"
#include "ws/models.hpp"

namespace quelmo::ws {

struct WebSocketReceivedMessageEvent {
    std::string client_id;
    std::string message;
    core::Json payload() const { return {{"client_id", client_id}, {"message", message}}; }
};

struct WebSocketClientConnectedEvent {
    std::string client_id;
    core::Json payload() const { return {{"client_id", client_id}}; }
};

struct WebSocketClientDisconnectedEvent {
    std::string client_id;
    core::Json payload() const { return {{"client_id", client_id}}; }
};

struct WebSocketServerStatusUpdatedEvent {
    WebSocketServerStatus status = WebSocketServerStatus::Stopped;
    core::Json payload() const { return std::string(core::variant_name(status)); }
};

struct WebSocketServerPortUpdatedEvent {
    std::uint16_t port = 0;
    core::Json payload() const { return port; }
};

}  // namespace quelmo::ws
