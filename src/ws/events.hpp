#pragma once
#include <cstdint>
#include <string>

#include "core/events.hpp"
#include "ws/models.hpp"

namespace quelmo::ws {

struct WebSocketReceivedMessageEvent {
    static constexpr auto kWireName = core::kebab_case("WebSocketReceivedMessageEvent");
    std::string client_id;
    std::string message;
    core::Json payload() const { return {{"client_id", client_id}, {"message", message}}; }
};

struct WebSocketClientConnectedEvent {
    static constexpr auto kWireName = core::kebab_case("WebSocketClientConnectedEvent");
    std::string client_id;
    core::Json payload() const { return {{"client_id", client_id}}; }
};

struct WebSocketClientDisconnectedEvent {
    static constexpr auto kWireName = core::kebab_case("WebSocketClientDisconnectedEvent");
    std::string client_id;
    core::Json payload() const { return {{"client_id", client_id}}; }
};

struct WebSocketServerStatusUpdatedEvent {
    static constexpr auto kWireName = core::kebab_case("WebSocketServerStatusUpdatedEvent");
    WebSocketServerStatus status = WebSocketServerStatus::Stopped;
    core::Json payload() const { return std::string(to_string(status)); }
};

struct WebSocketServerPortUpdatedEvent {
    static constexpr auto kWireName = core::kebab_case("WebSocketServerPortUpdatedEvent");
    std::uint16_t port = 0;
    core::Json payload() const { return port; }
};

}  // namespace quelmo::ws
