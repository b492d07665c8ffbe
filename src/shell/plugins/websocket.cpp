// WebSocket client connections of the page: connect (answers an id; the frames that arrive go
// to the calling page on the event name it gave) and send. A connection belongs to the window
// that opened it and ends with that window, or when its close arrives.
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
    std::shared_ptr<WebSocketClient> client;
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

core::Task<CommandOutcome> connect(Caller caller, Json args) {
    auto url = text_arg(args, "url");
    if (!url) co_return invalid_argument("url");
    auto event = event_name_arg(args, "onMessage");
    if (!event) co_return invalid_argument("onMessage");
    std::vector<std::pair<std::string, std::string>> headers;
    const Json config = args.value("config", Json(nullptr));
    if (config.is_object() && config.contains("headers") && config["headers"].is_object()) {
        for (const auto& [name, value] : config["headers"].items()) {
            if (!value.is_string()) co_return invalid_argument("config");
            headers.emplace_back(name, value.get<std::string>());
        }
    }
    const std::uint64_t id = next_id++;
    auto on_frame = [caller, name = *event, id](const WsFrame& frame) {
        caller.emit(name, frame.to_json());
        if (frame.kind == WsFrame::Kind::Close) forget(id);  // nothing more can come
    };
    auto task = WebSocketClient::connect(*url, std::move(headers), std::move(on_frame));
    auto client = co_await std::move(task);
    if (!client) co_return CommandOutcome::reject(client.error());
    {
        std::lock_guard lock(table_mutex);
        table[id] = Connection{caller.window_id, client.value()};
    }
    co_return CommandOutcome::ok(id);
}

core::Task<CommandOutcome> send(Caller caller, Json args) {
    const Json id = args.value("id", Json(nullptr));
    if (!id.is_number_unsigned()) co_return invalid_argument("id");
    auto frame = WsFrame::from_json(args.value("message", Json(nullptr)));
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

}  // namespace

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
    for (auto& client : ending) client->disconnect();
}

std::vector<PluginOperation> websocket_operations() {
    return {
        {"plugin:websocket|connect", kAppWindows, answer_later(connect)},
        {"plugin:websocket|send", kAppWindows, answer_later(send)},
    };
}

}  // namespace quelmo::shell::plugins
