#include "core/module.hpp"
#include "ws/events.hpp"

namespace quelmo::ws {

core::Module module() {
    return {
        .name = "ws",
        .events = core::event_names<WebSocketReceivedMessageEvent, WebSocketClientConnectedEvent,
                                    WebSocketClientDisconnectedEvent, WebSocketServerStatusUpdatedEvent,
                                    WebSocketServerPortUpdatedEvent>(),
    };
}

}  // namespace quelmo::ws
