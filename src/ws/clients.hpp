#pragma once
// The server's clients: one client task per accepted connection, the registry of the clients
// that completed their handshake, and what the UI does to them (send one message, close all).
//
// The registry lock covers only inserts and removals, each of which publishes a copy that a
// send looks its client up in without the lock; no lock is held across a read, a write or a
// close, so one slow client never holds up another.
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/runtime.hpp"
#include "ws/connection.hpp"

namespace quelmo::ws {

/// The client task of one accepted connection: handshake, id, registration, read loop, removal.
/// `run` names the server start that accepted it; a connection whose run no longer takes new
/// clients (a stop is under way) is closed instead of registered. Runs in the client task group.
void start_client_task(boost::asio::ip::tcp::socket socket, std::uint64_t run);

/// The run whose connections may register; 0 for none.
core::Task<void> set_registering_run(std::uint64_t run);

/// One message from the client: a text with at least one byte goes to the UI as it came; any
/// other message is logged as invalid.
void handle_client_message(std::string_view client_id, bool is_text, std::string_view data);

/// Emits the disconnected event for the id, then drops the id from the registry.
core::Task<void> remove_client(std::string client_id);

/// Empties the registry and sends every client it held its close frame, side by side; ends when
/// each close reached `end` (the frame written, or the client's answer) or failed, within
/// `limit`. Each client's task waits for the client's answer until `limit` and then shuts the
/// connection.
core::Task<void> disconnect_all_clients(std::chrono::steady_clock::duration limit, Connection::CloseEnd end);

/// Sends one text message to one client and waits until it went out.
core::Task<core::Status> send_message(std::string client_id, std::string message);

/// Ends every client task (exit), within `limit`.
core::Task<void> end_client_tasks(std::chrono::steady_clock::duration limit);

}  // namespace quelmo::ws
