// WebSocket client connections of the page: connect (answers an id; the frames that arrive go
// to the calling page on the event name it gave) and send. A connection belongs to the window
// that opened it and ends with that window, or when its close arrives. Its entry is made before
// the connection opens, so a close that arrives before the connect answers removes it, and a
// connection that opens after its window closed is dropped, not kept.
#include "shell/plugins/websocket.hpp"

#include <atomic>
#include <map>
#include <mutex>

#include "shell/plugins/operation.hpp"
#include "shell/plugins/plugin.hpp"
#include "shell/plugins/websocket_client.hpp"

namespace quelmo::shell::plugins {
namespace {

using core::CommandOutcome;
using core::Json;

struct Connection {
    std::uint64_t window_id = 0;
    std::shared_ptr<WebSocketClient> client;  // null while it opens
};

std::mutex table_mutex;
std::map<std::uint64_t, Connection> table;
std::atomic<std::uint64_t> next_id{1};

void forget(std::uint64_t id) {
    std::shared_ptr<WebSocketClient> client;
    {
        std::lock_guard lock(table_mutex);
        auto it = table.find(id);
        if (it == table.end()) return;
        client = std::move(it->second.client);
        table.erase(it);
    }
}

}  // namespace

core::Task<CommandOutcome> websocket_connect(Caller caller, Json args) {
    auto url = text_arg(args, "url");
    if (!url) co_return invalid_argument("url");
    auto event = event_name_arg(args, "onMessage");
    if (!event) co_return invalid_argument("onMessage");
    std::vector<std::pair<std::string, std::string>> headers;
    const Json config = arg(args, "config");
    if (config.is_object() && config.contains("headers") && config["headers"].is_object()) {
        for (const auto& [name, value] : config["headers"].items()) {
            if (!value.is_string()) co_return invalid_argument("config");
            headers.emplace_back(name, value.get<std::string>());
        }
    }
    const std::uint64_t id = next_id++;
    {
        std::lock_guard lock(table_mutex);
        if (window_gone(caller.window_id)) co_return CommandOutcome::reject("the window is closed");
        table[id] = Connection{caller.window_id, nullptr};
    }
    auto on_frame = [caller, name = *event, id](const WsFrame& frame) {
        caller.emit(name, frame.to_json());
        if (frame.kind == WsFrame::Kind::Close) forget(id);  // nothing more can come
    };
    auto task = WebSocketClient::connect(*url, std::move(headers), std::move(on_frame));
    auto client = co_await std::move(task);
    if (!client) {
        forget(id);
        co_return CommandOutcome::reject(client.error());
    }
    bool kept = false;
    {
        std::lock_guard lock(table_mutex);
        if (auto it = table.find(id); it != table.end()) {
            it->second.client = client.value();
            kept = true;
        }
    }
    // Closed already (the page has its close frame) or its window is gone: nothing to keep.
    if (!kept) client.value()->disconnect();
    co_return CommandOutcome::ok(id);
}

core::Task<CommandOutcome> websocket_send(Caller caller, Json args) {
    const Json id = arg(args, "id");
    if (!id.is_number_unsigned()) co_return invalid_argument("id");
    auto frame = WsFrame::from_json(arg(args, "message"));
    if (!frame) co_return CommandOutcome::reject(frame.error());
    std::shared_ptr<WebSocketClient> client;
    {
        std::lock_guard lock(table_mutex);
        auto it = table.find(id.get<std::uint64_t>());
        if (it != table.end() && it->second.window_id == caller.window_id) client = it->second.client;
    }
    if (!client) co_return CommandOutcome::reject("the connection is closed");
    auto task = client->send(std::move(*frame));
    auto sent = co_await std::move(task);
    if (!sent) co_return CommandOutcome::reject(sent.error());
    co_return CommandOutcome::ok();
}

std::size_t websocket_connections_held() {
    std::lock_guard lock(table_mutex);
    return table.size();
}

void websocket_window_closed(std::uint64_t window_id) {
    std::vector<std::shared_ptr<WebSocketClient>> ending;
    {
        std::lock_guard lock(table_mutex);
        for (auto it = table.begin(); it != table.end();) {
            if (it->second.window_id == window_id) {
                ending.push_back(std::move(it->second.client));
                it = table.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& client : ending)
        if (client) client->disconnect();
}

std::vector<PluginOperation> websocket_operations() {
    return {
        {"plugin:websocket|connect", kAppWindows, answer_later(websocket_connect)},
        {"plugin:websocket|send", kAppWindows, answer_later(websocket_send)},
    };
}

}  // namespace quelmo::shell::plugins
