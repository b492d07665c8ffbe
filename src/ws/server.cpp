#include "ws/server.hpp"

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <string>

#include "core/async_mutex.hpp"
#include "core/events.hpp"
#include "core/log.hpp"
#include "core/sockets.hpp"
#include "core/task_group.hpp"
#include "ws/clients.hpp"
#include "ws/events.hpp"
#include "ws/limits.hpp"

namespace quelmo::ws {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr std::string_view kTarget = "quelmo_lib::ws";
/// The accept task ends as soon as it is cancelled; the limit only guards against a fault.
constexpr auto kAcceptStopLimit = std::chrono::seconds(1);
/// After a failed accept (no descriptors left, say) the next try waits this long, so that the
/// task does not spin while the cause lasts.
constexpr auto kAcceptRetryPause = std::chrono::milliseconds(10);

core::Guarded<WebSocketServerStatus>& status_value() {
    static core::Guarded<WebSocketServerStatus> value(WebSocketServerStatus::Stopped);
    return value;
}

core::Guarded<std::uint16_t>& port_value() {
    static core::Guarded<std::uint16_t> value(0);
    return value;
}

// Held for the whole of a start or a stop, so that they never overlap.
core::AsyncMutex& lifecycle() {
    static core::AsyncMutex mutex;
    return mutex;
}

// The accept task of the running server, if any.
core::TaskGroup& accept_tasks() {
    static core::TaskGroup group;
    return group;
}

std::atomic<std::uint64_t> g_next_run{1};

core::Task<void> set_server_status(WebSocketServerStatus status) {
    co_await status_value().store(status);
    core::send_event(WebSocketServerStatusUpdatedEvent{status});
}

core::Task<void> set_server_port(std::uint16_t port) {
    co_await port_value().store(port);
    core::send_event(WebSocketServerPortUpdatedEvent{port});
}

std::string address_text(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

// Each connection goes to a client task of its own. A stop cancels this task: the pending
// accept ends, and the listener closes before the task does.
core::Task<void> accept_loop(tcp::acceptor listener, std::uint64_t run) {
    // Cancellation is looked at before every wait instead of thrown, so the task always ends
    // through the lines below.
    co_await asio::this_coro::throw_if_cancelled(false);
    const asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    auto cancelled = [&cancellation] { return cancellation.cancelled() != asio::cancellation_type::none; };
    while (!cancelled()) {
        auto [error, socket] = co_await core::accept_cloexec(listener);
        // A connection that came with the stop is dropped here, which closes it.
        if (cancelled()) break;
        if (error) {
            asio::steady_timer pause(executor, kAcceptRetryPause);
            auto [pause_error] = co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
            (void)pause_error;
            continue;
        }
        start_client_task(std::move(socket), run);
    }
    core::log::info(kTarget, "Stopping websocket server");
    boost::system::error_code ignored;
    listener.close(ignored);
}

struct Bound {
    tcp::acceptor listener;
    std::uint16_t port;
};

// Binds the listener; the system's error text on failure.
core::Result<Bound> bind_listener(std::uint16_t port) {
    tcp::acceptor listener(core::executor());
    boost::system::error_code error;
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
    error = core::open_cloexec(listener, endpoint.protocol());
    // Lets a restart take the port back while connections of the last run linger in TIME_WAIT;
    // on Linux it does not let two listeners share a port.
    if (!error) listener.set_option(tcp::acceptor::reuse_address(true), error);
    if (!error) listener.bind(endpoint, error);
    if (!error) listener.listen(asio::socket_base::max_listen_connections, error);
    if (error) return core::err(error.message());
    const std::uint16_t bound = listener.local_endpoint(error).port();
    if (error) return core::err(error.message());
    return Bound{std::move(listener), bound};
}

// The stop's steps, the lifecycle lock held by the caller.
core::Task<void> stop_running(std::chrono::steady_clock::duration close_limit) {
    co_await set_registering_run(0);
    const bool accept_ended = co_await accept_tasks().stop(kAcceptStopLimit);
    if (!accept_ended)
        core::log::warn(kTarget, "The websocket accept task did not end within {} ms",
                        std::chrono::duration_cast<std::chrono::milliseconds>(kAcceptStopLimit).count());
    // The clients' answers are awaited: the client tasks end with them, before a stop at exit
    // cancels what is left.
    co_await disconnect_all_clients(close_limit, Connection::CloseEnd::Answered);
    co_await set_server_status(WebSocketServerStatus::Stopped);
}

}  // namespace

core::Task<core::Result<void, WebSocketServerStartError>> start_server(std::uint16_t port) {
    auto serial = co_await lifecycle().lock();
    const WebSocketServerStatus status = co_await status_value().load();
    if (status != WebSocketServerStatus::Stopped) co_return core::Err{WebSocketServerStartError::AlreadyStarted};
    // A chosen port is reported before the bind; a port the system picks only once it is known.
    if (port != 0) co_await set_server_port(port);
    auto bound = bind_listener(port);
    if (!bound) {
        core::log::error(kTarget, "Websocket server failed to bind to address ({}): {}", address_text(port),
                         bound.error());
        if (port == 0) co_await set_server_port(port);
        co_await set_server_status(WebSocketServerStatus::BindingFailed);
        co_return core::Err{WebSocketServerStartError::BindingFailed};
    }
    const std::uint16_t bound_port = bound->port;
    if (port == 0) co_await set_server_port(bound_port);
    const std::uint64_t run = g_next_run.fetch_add(1);
    co_await set_registering_run(run);
    core::log::info(kTarget, "Websocket server listening on: {}", address_text(bound_port));
    co_await set_server_status(WebSocketServerStatus::Started);
    accept_tasks().spawn(accept_loop(std::move(bound->listener), run));
    co_return core::Result<void, WebSocketServerStartError>{};
}

core::Task<core::Result<void, WebSocketServerStopError>> stop_server() {
    auto serial = co_await lifecycle().lock();
    const WebSocketServerStatus status = co_await status_value().load();
    if (status == WebSocketServerStatus::BindingFailed) {
        co_await set_server_status(WebSocketServerStatus::Stopped);
        co_return core::Result<void, WebSocketServerStopError>{};
    }
    if (status != WebSocketServerStatus::Started) co_return core::Err{WebSocketServerStopError::NotStarted};
    co_await stop_running(send_limit.get());
    co_return core::Result<void, WebSocketServerStopError>{};
}

core::Task<WebSocketServerStatus> server_status() { co_return co_await status_value().load(); }

core::Task<std::uint16_t> server_port() { co_return co_await port_value().load(); }

core::Task<void> shut_down_server(std::chrono::steady_clock::duration close_limit) {
    auto serial = co_await lifecycle().lock();
    const WebSocketServerStatus status = co_await status_value().load();
    if (status == WebSocketServerStatus::Started) co_await stop_running(close_limit);
}

}  // namespace quelmo::ws
