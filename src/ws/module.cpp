// The loopback WebSocket API: outside programs exchange text messages with the UI.
#include "core/module.hpp"

#include "ws/clients.hpp"
#include "ws/events.hpp"
#include "ws/limits.hpp"
#include "ws/server.hpp"

namespace quelmo::ws {
namespace {

/// At exit each client gets this long to take its close frame.
constexpr auto kExitCloseLimit = std::chrono::seconds(1);

// Answers once every close frame is out: a client that never answers must not hold the command.
core::Task<void> disconnect_clients() {
    co_await disconnect_all_clients(send_limit.get(), Connection::CloseEnd::FrameWritten);
}

core::Task<void> stop() {
    co_await shut_down_server(kExitCloseLimit);
    // Connections still in their handshake, or whose clients never answered the close.
    co_await end_client_tasks(kExitCloseLimit);
}

}  // namespace

core::Module module() {
    using core::arg;
    using core::command;
    return {
        .name = "ws",
        .commands =
            {
                command("ws_send_message", send_message, arg<std::string>("clientId"), arg<std::string>("msg")),
                command("ws_disconnect_clients", disconnect_clients),
                command("ws_start_server", start_server, arg<std::uint16_t>("port")),
                command("ws_stop_server", stop_server),
                command("ws_get_server_status", server_status),
                command("ws_get_server_port", server_port),
            },
        .events = core::event_names<WebSocketReceivedMessageEvent, WebSocketClientConnectedEvent,
                                    WebSocketClientDisconnectedEvent, WebSocketServerStatusUpdatedEvent,
                                    WebSocketServerPortUpdatedEvent>(),
        .stop = stop,
        .stop_limit = std::chrono::seconds(3),
    };
}

}  // namespace quelmo::ws
