/*
 * Keeps one running instance per user and data folder over an abstract unix socket. acquire first
 * tries to connect and hand its arguments over; only when no instance answers does it bind and
 * listen, and a bind that loses the race to another start loops back to hand over once more.
 * listen then attaches a socket service to the main loop: each connection from the same user is
 * read to its end into a fixed buffer, parsed as JSON and passed to the stored callback. State
 * owns the socket, the service and the callback whose address the signal handler keeps.
 */
#include "shell/single_instance.hpp"

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <unistd.h>

#include <array>
#include <functional>

#include "core/json_forms.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "shell/callbacks.hpp"

namespace quelmo::shell {
namespace {

constexpr std::string_view kTarget = "quelmo_lib::shell";
// The largest hand-over that is read: a longer message fills the buffer, fails to parse and
// reaches the callback as empty arguments and an empty folder.
constexpr gsize kMaxMessage = 64 * 1024;

// Abstract socket names have no file permissions, so the name only finds the instance; the
// peer's user is checked on every connection.
std::string socket_name(const std::string& identifier) {
    // Hashing the data folder's path gives starts with different data folders different names, so
    // each folder gets its own instance; the name is the identifier, the user id and this hash
    // joined by slashes.
    const std::size_t data_dir_hash = std::hash<std::string>{}(core::app_data_dir().string());
    return identifier + "/" + std::to_string(getuid()) + "/" + std::to_string(data_dir_hash);
}

GSocketAddress* socket_address(const std::string& name) {
    // The length is passed explicitly, so the abstract name is exactly these bytes with no
    // trailing NUL.
    return g_unix_socket_address_new_with_type(name.c_str(), static_cast<gint>(name.size()),
                                               G_UNIX_SOCKET_ADDRESS_ABSTRACT);
}

// Hands the arguments to a running instance; false when none answers.
bool hand_over(const std::string& name, const std::vector<std::string>& args) {
    GSocketClient* client = g_socket_client_new();
    GSocketAddress* address = socket_address(name);
    // A synchronous connect: any failure reads as no instance running, and the caller then tries
    // to become the instance.
    GSocketConnection* connection = g_socket_client_connect(client, G_SOCKET_CONNECTABLE(address), nullptr, nullptr);
    g_object_unref(address);
    g_object_unref(client);
    if (connection == nullptr) return false;
    gchar* cwd = g_get_current_dir();
    // One JSON object with "args" and "cwd", the only two keys read_message looks for.
    const std::string message = core::json_text(core::Json{{"args", args}, {"cwd", cwd}});
    g_free(cwd);
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
    // Write errors are not checked: once the connect succeeded the hand-over counts as done and
    // this start ends.
    g_output_stream_write_all(out, message.data(), message.size(), nullptr, nullptr, nullptr);
    // Closing ends the stream, which is how the receiver's read-all learns that the message is
    // complete.
    g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
    g_object_unref(connection);
    return true;
}

// One pending read, on the heap from accept_incoming until read_message deletes it; it holds its
// own reference on the connection so the stream stays open while the read runs.
struct Incoming {
    GSocketConnection* connection;
    std::array<char, kMaxMessage> buffer;
    SingleInstance::OnSecondStart* callback;
};

void read_message(GObject* source, GAsyncResult* result, gpointer data) {
    auto* incoming = static_cast<Incoming*>(data);
    gsize length = 0;
    // Read errors are not checked: length holds what arrived, and a partial or empty message
    // simply fails to parse below.
    g_input_stream_read_all_finish(G_INPUT_STREAM(source), result, &length, nullptr);
    std::vector<std::string> args;
    std::string cwd;
    // Parsing without exceptions yields a non-object on bad input, so a malformed message still
    // calls the callback, with empty arguments and folder.
    const auto message = core::Json::parse(std::string_view(incoming->buffer.data(), length), nullptr, false);
    if (message.is_object()) {
        // Only string items are kept; other items in "args" are dropped rather than failing the
        // whole message.
        if (auto it = message.find("args"); it != message.end() && it->is_array())
            for (const auto& arg : *it)
                if (arg.is_string()) args.push_back(arg.get<std::string>());
        if (auto it = message.find("cwd"); it != message.end() && it->is_string()) cwd = it->get<std::string>();
    }
    (*incoming->callback)(std::move(args), std::move(cwd));
    g_object_unref(incoming->connection);
    delete incoming;
}

void on_message_read(GObject* source, GAsyncResult* result, gpointer data) {
    guarded([&] { read_message(source, result, data); });
}

gboolean accept_incoming(GSocketConnection* connection, gpointer data) {
    GCredentials* credentials = g_socket_get_credentials(g_socket_connection_get_socket(connection), nullptr);
    // Peer credentials of a unix socket name the connecting process's user; missing credentials
    // count as another user.
    const bool same_user = credentials != nullptr && g_credentials_get_unix_user(credentials, nullptr) == getuid();
    if (credentials != nullptr) g_object_unref(credentials);
    if (!same_user) {
        core::log::warn(kTarget, "refused an instance hand-over from another user");
        // TRUE marks the connection handled; unlike the accepted path, no reference is taken here.
        return TRUE;
    }
    // The data pointer is the address of State::callback, given in listen, so State must outlive
    // every pending read.
    auto* incoming = new Incoming{
        G_SOCKET_CONNECTION(g_object_ref(connection)), {}, static_cast<SingleInstance::OnSecondStart*>(data)};
    g_input_stream_read_all_async(g_io_stream_get_input_stream(G_IO_STREAM(connection)), incoming->buffer.data(),
                                  incoming->buffer.size(), G_PRIORITY_DEFAULT, nullptr, on_message_read, incoming);
    return TRUE;
}

gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
    return guarded([&] { return accept_incoming(connection, data); });
}

}  // namespace

// socket stays null when binding failed for a reason other than a running instance, and listen
// then does nothing.
struct SingleInstance::State {
    GSocket* socket = nullptr;
    GSocketService* service = nullptr;
    OnSecondStart callback;
};

std::unique_ptr<SingleInstance> SingleInstance::acquire(const std::string& identifier,
                                                        const std::vector<std::string>& args) {
    const std::string name = socket_name(identifier);
    // Two rounds: address-in-use means another start bound between our connect and our bind, so
    // the loop hands over to it; if that happens twice, null is returned.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (hand_over(name, args)) return nullptr;
        std::unique_ptr<SingleInstance> instance(new SingleInstance());
        instance->state_ = std::make_unique<State>();
        GError* error = nullptr;
        GSocket* socket = g_socket_new(G_SOCKET_FAMILY_UNIX, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT, &error);
        GSocketAddress* address = socket != nullptr ? socket_address(name) : nullptr;
        // Bind and listen run only when the socket was made; the address is released on either
        // path below.
        if (socket != nullptr && g_socket_bind(socket, address, FALSE, &error) && g_socket_listen(socket, &error)) {
            g_object_unref(address);
            instance->state_->socket = socket;
            return instance;
        }
        if (address != nullptr) g_object_unref(address);
        if (socket != nullptr) g_object_unref(socket);
        const bool in_use = error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_ADDRESS_IN_USE);
        // Any other error gives an instance with a null socket, on which listen is a no-op.
        if (!in_use) {
            // Without the socket the program still runs; only the hand-over is lost.
            core::log::warn(kTarget, "single instance unavailable: {}",
                            core::debug_str(error != nullptr ? error->message : "?"));
            if (error != nullptr) g_error_free(error);
            return instance;
        }
        g_error_free(error);  // another start won the race: hand over to it
    }
    return nullptr;
}

void SingleInstance::listen(OnSecondStart on_second_start) {
    if (state_->socket == nullptr) return;
    state_->callback = std::move(on_second_start);
    state_->service = g_socket_service_new();
    g_socket_listener_add_socket(G_SOCKET_LISTENER(state_->service), state_->socket, nullptr, nullptr);
    g_signal_connect(state_->service, "incoming", G_CALLBACK(on_incoming), &state_->callback);
    g_socket_service_start(state_->service);
}

SingleInstance::~SingleInstance() {
    // The service is stopped and closed before the socket, so no new connection reaches the
    // callback while State is torn down.
    if (state_->service != nullptr) {
        g_socket_service_stop(state_->service);
        g_socket_listener_close(G_SOCKET_LISTENER(state_->service));
        g_object_unref(state_->service);
    }
    if (state_->socket != nullptr) {
        g_socket_close(state_->socket, nullptr);
        g_object_unref(state_->socket);
    }
}

}  // namespace quelmo::shell
