#include "ws/clients.hpp"

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/error.hpp>
#include <memory>
#include <unordered_map>
#include <vector>

#include "core/async_mutex.hpp"
#include "core/channel.hpp"
#include "core/events.hpp"
#include "core/json_forms.hpp"
#include "core/log.hpp"
#include "core/task_group.hpp"
#include "ws/client_id.hpp"
#include "ws/connection.hpp"
#include "ws/events.hpp"
#include "ws/limits.hpp"
#include "ws/origin.hpp"

namespace quelmo::ws {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using asio::ip::tcp;

namespace {

constexpr std::string_view kTarget = "quelmo_lib::ws";
constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);

using ClientMap = std::unordered_map<std::string, std::shared_ptr<Connection>>;

struct Registry {
    ClientMap clients;
    std::uint64_t registering_run = 0;
};

core::Guarded<Registry>& registry() {
    static core::Guarded<Registry> value;
    return value;
}

// The clients as the registry last held them, for `send_message`: a send looks its client up in
// this copy without the registry's lock. Every send takes a lookup, and a hundred clients' sends
// at once queued on that lock, each waiter resumed through the run time's queue. Changes happen
// under the lock and publish a new copy before the lock is let go, so a send sees each insert
// and removal in the order it happened.
std::atomic<std::shared_ptr<const ClientMap>>& published_clients() {
    static std::atomic<std::shared_ptr<const ClientMap>> value{std::make_shared<const ClientMap>()};
    return value;
}

void publish(const ClientMap& clients) { published_clients().store(std::make_shared<const ClientMap>(clients)); }

core::TaskGroup& client_tasks() {
    static core::TaskGroup group;
    return group;
}

std::string view_text(beast::string_view text) { return std::string(text.data(), text.size()); }

// Logs how one client's close ended; the last of them wakes the waiting disconnect.
Connection::Done report_close(std::string id, std::shared_ptr<std::atomic<std::size_t>> remaining,
                              std::shared_ptr<core::Channel<bool>> all_done) {
    return [id = std::move(id), remaining = std::move(remaining),
            all_done = std::move(all_done)](std::optional<std::string> error) {
        if (error) {
            core::log::error(kTarget, "Error closing WS connection for client '{}': {}", id, *error);
        } else {
            core::log::info(kTarget, "Closed WS connection for client '{}'", id);
        }
        if (remaining->fetch_sub(1) == 1) all_done->try_send(true);
    };
}

enum class Handshake { Accepted, Refused, Failed };

// The upgrade request is read first, so that its Origin can be checked before anything is
// agreed; then the library completes the handshake. All of it within the handshake limit.
core::Task<Handshake> accept_handshake(Connection::Stream& ws, const std::string& peer) {
    Connection::TcpStream& tcp = ws.next_layer();
    tcp.expires_after(handshake_limit.get());
    beast::flat_buffer buffer;
    http::request<http::empty_body> request;
    auto [read_error, read_size] = co_await http::async_read(tcp, buffer, request, kAsTuple);
    if (read_error) {
        core::log::error(kTarget, "Error during websocket handshake: {}", read_error.message());
        co_return Handshake::Failed;
    }
    std::vector<std::string> origins;
    for (auto [it, end] = request.equal_range(http::field::origin); it != end; ++it)
        origins.push_back(view_text(it->value()));
    if (!origin_allowed(std::vector<std::string_view>(origins.begin(), origins.end()))) {
        std::string shown;
        for (const auto& origin : origins) shown += (shown.empty() ? "" : ", ") + core::debug_str(origin);
        core::log::warn(kTarget, "Refused websocket handshake from '{}' for origin {}", peer, shown);
        http::response<http::empty_body> refusal{http::status::forbidden, request.version()};
        refusal.keep_alive(false);
        refusal.prepare_payload();
        auto [write_error, written] = co_await http::async_write(tcp, refusal, kAsTuple);
        (void)write_error;
        co_return Handshake::Refused;
    }
    ws.read_message_max(message_size_limit.get());
    auto [accept_error] = co_await ws.async_accept(request, kAsTuple);
    if (accept_error) {
        core::log::error(kTarget, "Error during websocket handshake: {}", accept_error.message());
        co_return Handshake::Failed;
    }
    tcp.expires_never();
    co_return Handshake::Accepted;
}

core::Task<bool> register_client(const std::string& id, const std::shared_ptr<Connection>& connection,
                                 std::uint64_t run) {
    auto clients = co_await registry().lock();
    if (clients->registering_run != run) co_return false;
    clients->clients.emplace(id, connection);
    publish(clients->clients);
    co_return true;
}

core::Task<void> client_task(tcp::socket socket, std::uint64_t run) {
    // The task's own executor is a strand: the connection's reads and writes all run on it.
    const asio::any_io_executor strand = co_await asio::this_coro::executor;
    boost::system::error_code address_error;
    const tcp::endpoint endpoint = socket.remote_endpoint(address_error);
    if (address_error) {
        core::log::error(kTarget, "WebSocket server connection failed to get peer address: {}",
                         address_error.message());
        co_return;
    }
    const std::string peer = endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
    core::log::info(kTarget, "New websocket connection on '{}'", peer);

    auto connection = std::make_shared<Connection>(std::move(socket), strand);
    const Handshake handshake = co_await accept_handshake(connection->stream(), peer);
    if (handshake != Handshake::Accepted) co_return;

    const std::string id = make_client_id();
    const bool registered = co_await register_client(id, connection, run);
    if (!registered) {
        // Accepted while a stop ran: that stop has already closed the clients it knew of.
        core::log::debug(kTarget, "Closed websocket connection on '{}': the server is stopping", peer);
        connection->shut("the server is stopping");
        co_return;
    }
    core::send_event(WebSocketClientConnectedEvent{id});

    // The library answers pings and closes by itself and keeps control frames from the read:
    // they are reported here.
    connection->stream().control_callback([raw = connection.get(), id](websocket::frame_type kind, beast::string_view) {
        if (kind == websocket::frame_type::close) {
            raw->peer_closed();
            // The library answers and then waits for the client to end the connection; a client
            // that never does gets the send limit for it, as every close does.
            raw->stream().next_layer().expires_after(send_limit.get());
        }
        // Protocol, not messages: standard clients ping every few seconds and close cleanly.
        const std::string_view name = kind == websocket::frame_type::close  ? "close"
                                      : kind == websocket::frame_type::ping ? "ping"
                                                                            : "pong";
        core::log::debug(kTarget, "Received WS {} from client '{}'", name, id);
    });
    beast::flat_buffer buffer;
    boost::system::error_code end;
    for (;;) {
        auto [read_error, size] = co_await connection->stream().async_read(buffer, kAsTuple);
        if (read_error) {
            end = read_error;
            break;
        }
        const auto data = buffer.data();
        handle_client_message(id, connection->stream().got_text(),
                              std::string_view(static_cast<const char*>(data.data()), data.size()));
        buffer.consume(buffer.size());
    }

    // The client's close frame ends the read with `closed`; after our own close the library has
    // taken the client's answer itself and the read ends as aborted. A client that never
    // answered our close frame was closed all the same, when the close limit ran out.
    const bool closed = end == websocket::error::closed ||
                        (end == asio::error::operation_aborted && connection->closed_by_us()) ||
                        connection->close_sent();
    if (closed) {
        core::log::info(kTarget, "Websocket connection closed for client '{}'", id);
    } else {
        const std::string reason = connection->broken_reason().empty() ? end.message() : connection->broken_reason();
        core::log::error(kTarget, "Error during websocket connection ({}): {}", peer, reason);
    }
    connection->shut(closed ? beast::error_code(websocket::error::closed).message() : end.message());
    auto removing = remove_client(id);
    co_await std::move(removing);
}

}  // namespace

void start_client_task(tcp::socket socket, std::uint64_t run) {
    client_tasks().spawn(client_task(std::move(socket), run));
}

core::Task<void> set_registering_run(std::uint64_t run) {
    auto clients = co_await registry().lock();
    clients->registering_run = run;
}

void handle_client_message(std::string_view client_id, bool is_text, std::string_view data) {
    if (!is_text || data.empty()) {
        core::log::error(kTarget, "Received invalid WS message from client '{}'", client_id);
        return;
    }
    // The escaped copy only when the line is written: this runs for every message.
    if (core::log::enabled(core::log::Level::Debug))
        core::log::debug(kTarget, "Received WS message from client '{}': {}", client_id, core::debug_str(data));
    core::send_event(WebSocketReceivedMessageEvent{std::string(client_id), std::string(data)});
}

core::Task<void> remove_client(std::string client_id) {
    core::send_event(WebSocketClientDisconnectedEvent{client_id});
    auto clients = co_await registry().lock();
    if (clients->clients.erase(client_id) > 0) publish(clients->clients);
}

core::Task<void> disconnect_all_clients(std::chrono::steady_clock::duration limit, Connection::CloseEnd end) {
    ClientMap taken;
    {
        auto clients = co_await registry().lock();
        taken.swap(clients->clients);
        publish(clients->clients);
    }
    if (taken.empty()) co_return;
    // Side by side, each with the same deadline: the whole takes one limit at most.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto remaining = std::make_shared<std::atomic<std::size_t>>(taken.size());
    auto all_done = std::make_shared<core::Channel<bool>>(1);
    for (auto& [id, connection] : taken) connection->close(deadline, end, report_close(id, remaining, all_done));
    (void)co_await all_done->receive();
}

core::Task<core::Status> send_message(std::string client_id, std::string message) {
    std::shared_ptr<Connection> connection;
    {
        const std::shared_ptr<const ClientMap> clients = published_clients().load();
        auto found = clients->find(client_id);
        if (found != clients->end()) connection = found->second;
    }
    if (!connection) co_return core::err("Client '" + client_id + "' not found");
    auto sending = connection->send(std::move(message));
    const std::optional<std::string> error = co_await std::move(sending);
    if (error) co_return core::err("Error sending WS message to client '" + client_id + "': " + *error);
    co_return core::Status{};
}

core::Task<void> end_client_tasks(std::chrono::steady_clock::duration limit) {
    const bool ended = co_await client_tasks().stop(limit);
    if (!ended)
        core::log::warn(kTarget, "Websocket client tasks did not end within {} ms",
                        std::chrono::duration_cast<std::chrono::milliseconds>(limit).count());
}

}  // namespace quelmo::ws
