#pragma once
// The page's WebSocket client connections (ws://, Boost.Beast). Frames that arrive are handed
// on in their order, one at a time; a connection that ends without a close frame is reported
// as Close{1006} so the page reconnects. Thread-safe.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "core/json_forms.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"
#include "core/tunable.hpp"

namespace quelmo::shell::plugins {

/// A frame as the page sends and receives it:
///   {"type": "Text", "data": "..."}, {"type": "Binary" | "Ping" | "Pong", "data": [bytes]},
///   {"type": "Close", "data": {"code": 1000, "reason": "..."}} (data may be null).
struct WsFrame {
    enum class Kind { Text, Binary, Ping, Pong, Close } kind = Kind::Text;
    std::string data;  // the text, the bytes or the close reason
    std::uint16_t code = 1000;

    core::Json to_json() const;
    static core::Result<WsFrame> from_json(const core::Json& json);
};

/// Time for the connection and the opening handshake.
inline core::Tunable<std::chrono::milliseconds> ws_connect_limit{std::chrono::seconds(10)};

class WebSocketClient {
public:
    /// Called on the connection's strand for each frame that arrives, in order.
    using OnFrame = std::function<void(const WsFrame&)>;

    /// Opens a connection to a ws:// address with extra handshake headers.
    static core::Task<core::Result<std::shared_ptr<WebSocketClient>>> connect(
        std::string url, std::vector<std::pair<std::string, std::string>> headers, OnFrame on_frame);
    ~WebSocketClient();

    /// Sends a frame and answers once it is written.
    core::Task<core::Status> send(WsFrame frame);
    /// Drops the connection without a close handshake; nothing more is handed on. Idempotent.
    void disconnect();

    struct Impl;

private:
    explicit WebSocketClient(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<Impl> impl_;
};

}  // namespace quelmo::shell::plugins
