#include "shell/plugins/websocket_client.hpp"

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>

#include "core/channel.hpp"
#include "core/log.hpp"
#include "core/sockets.hpp"
#include "shell/plugins/operation.hpp"

namespace quelmo::shell::plugins {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
constexpr std::string_view kTarget = "quelmo_lib::shell::websocket";
// The close code handed to the page when the connection ends and neither side's close frame was
// seen.
constexpr std::uint16_t kAbnormalClosure = 1006;
// Capacity of the send queue: once 256 frames are waiting, send refuses further frames with "too
// many messages waiting to be sent".
constexpr std::size_t kSendQueue = 256;

// `host` is kept without IPv6 brackets, `port` stays as text for the resolver, and `target` is the
// path with its query and without any fragment.
struct Address {
    std::string host;
    std::string port;
    std::string target;
};

core::Result<Address> parse_ws_url(std::string_view url) {
    constexpr std::string_view kScheme = "ws://";
    if (url.substr(0, kScheme.size()) != kScheme)
        return core::err("only ws:// addresses are supported: " + std::string(url));
    url.remove_prefix(kScheme.size());
    // The authority ends at the first '/', '?' or '#', so a query or fragment with no path still
    // ends it.
    const auto path_at = url.find_first_of("/?#");
    std::string_view authority = url.substr(0, path_at);
    std::string target = path_at == std::string_view::npos ? "/" : std::string(url.substr(path_at));
    // A query or fragment with no path gets a leading slash: "?x=1" becomes "/?x=1".
    if (target.front() != '/') target.insert(0, "/");
    // The fragment is never sent. For example "#top" became "/#top" above and is cut back to "/".
    if (auto hash = target.find('#'); hash != std::string::npos) target.resize(hash);
    if (authority.find('@') != std::string_view::npos)
        return core::err("invalid WebSocket address: user info is not allowed");
    // Port 80 stays unless the authority names another one.
    Address address{.port = "80", .target = target};
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return core::err("invalid WebSocket address");
        // For "[]" the host comes out empty and is refused below.
        address.host = std::string(authority.substr(1, close - 1));
        authority.remove_prefix(close + 1);
        if (authority.starts_with(':'))
            address.port = std::string(authority.substr(1));
        else if (!authority.empty())
            return core::err("invalid WebSocket address");
    } else {
        // Without a colon, substr(0, npos) keeps the whole authority as the host and the default
        // port stays.
        const auto colon = authority.rfind(':');
        address.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos) address.port = std::string(authority.substr(colon + 1));
    }
    if (address.host.empty() || address.port.empty()) return core::err("invalid WebSocket address");
    return address;
}

}  // namespace

// Text keeps its data as a JSON string. Binary, Ping and Pong become arrays of byte values from 0
// to 255, read through unsigned char so that no value is negative. Close becomes {code, reason}.
core::Json WsFrame::to_json() const {
    auto bytes = [this] {
        core::Json array = core::Json::array();
        for (unsigned char c : data) array.push_back(c);
        return array;
    };
    switch (kind) {
        case Kind::Text: return {{"type", "Text"}, {"data", data}};
        case Kind::Binary: return {{"type", "Binary"}, {"data", bytes()}};
        case Kind::Ping: return {{"type", "Ping"}, {"data", bytes()}};
        case Kind::Pong: return {{"type", "Pong"}, {"data", bytes()}};
        case Kind::Close: return {{"type", "Close"}, {"data", {{"code", code}, {"reason", data}}}};
    }
    // Reached only by a kind outside the enum's values.
    return nullptr;
}

// A missing "data" counts as null. Null gives an empty payload, and for Close it gives code 1000
// with an empty reason.
core::Result<WsFrame> WsFrame::from_json(const core::Json& json) {
    if (!json.is_object() || !json.contains("type") || !json["type"].is_string())
        return core::err("invalid message: no type");
    const std::string type = json["type"];
    const core::Json data = json.value("data", core::Json(nullptr));
    // Each array item must pass byte_value. The first item that fails rejects the whole message.
    auto bytes = [&](WsFrame::Kind kind) -> core::Result<WsFrame> {
        WsFrame frame{kind, {}, 1000};
        if (data.is_null()) return frame;
        if (!data.is_array()) return core::err("invalid message: " + type + " data must be bytes");
        for (const auto& item : data) {
            const auto byte = byte_value(item);
            if (!byte) return core::err("invalid message: " + type + " data must be bytes");
            frame.data.push_back(static_cast<char>(*byte));
        }
        return frame;
    };
    if (type == "Text") {
        if (!data.is_string()) return core::err("invalid message: Text data must be a text");
        return WsFrame{Kind::Text, data.get<std::string>(), 1000};
    }
    if (type == "Binary") return bytes(Kind::Binary);
    if (type == "Ping") return bytes(Kind::Ping);
    if (type == "Pong") return bytes(Kind::Pong);
    if (type == "Close") {
        WsFrame frame{Kind::Close, {}, 1000};
        if (data.is_null()) return frame;
        if (!data.is_object()) return core::err("invalid message: Close data must be {code, reason}");
        const auto code = data.value("code", core::Json(1000));
        // Any integer from 0 to 4999 inclusive is taken, so the cast to uint16_t below cannot
        // overflow.
        if (!code.is_number_integer() || code.get<std::int64_t>() < 0 || code.get<std::int64_t>() > 4999)
            return core::err("invalid message: Close code");
        frame.code = code.get<std::uint16_t>();
        const auto reason = data.value("reason", core::Json(""));
        if (!reason.is_string()) return core::err("invalid message: Close reason");
        frame.data = reason.get<std::string>();
        return frame;
    }
    return core::err("invalid message type " + type);
}

// `done` is a one-slot channel that receives a single answer: empty text once the frame is
// written, or the write's error message.
struct Outgoing {
    WsFrame frame;
    std::shared_ptr<core::Channel<std::string>> done;  // empty text on success
};

// Everything runs on `strand`: Beast allows one read and one write at a time on a stream.
struct WebSocketClient::Impl : std::enable_shared_from_this<WebSocketClient::Impl> {
    // The stream is built on the strand, so its completion handlers run there too. The queue holds
    // at most kSendQueue frames.
    explicit Impl(asio::strand<asio::any_io_executor> s) : strand(s), ws(s), queue(kSendQueue) {}

    asio::strand<asio::any_io_executor> strand;
    websocket::stream<beast::tcp_stream> ws;
    core::Channel<Outgoing> queue;
    OnFrame on_frame;
    // Atomic because disconnect sets it from the caller's thread while the loops on the strand
    // read it.
    std::atomic<bool> dropped{false};  // by our side: nothing more goes out or to the page
    // Remembers the close this side sent, so a peer that drops the connection without answering it
    // still yields that Close for the page.
    std::optional<WsFrame> close_sent;

    // `dropped` is checked on each frame, so after disconnect even frames that were already read
    // no longer reach the page.
    void hand_on(const WsFrame& frame) {
        if (!dropped && on_frame) on_frame(frame);
    }

    // `self` keeps Impl alive for as long as the loop runs, even after the WebSocketClient is
    // destroyed. After the loop ends, the page has been told about exactly one Close.
    core::Task<void> read_loop() {
        auto self = shared_from_this();
        beast::flat_buffer buffer;
        for (;;) {
            auto [ec, n] = co_await ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
            if (ec) {
                // A close frame that arrived counts, however the connection ended after it (a peer
                // that resets instead of a clean TCP close).
                const auto received = ws.reason();
                // The order of checks is: a close frame received from the peer, then the close
                // this side sent, and otherwise 1006.
                if (received.code != websocket::close_code::none) {
                    hand_on({WsFrame::Kind::Close, std::string(received.reason.c_str()), received.code});
                } else if (close_sent) {
                    hand_on(*close_sent);
                } else {
                    core::log::debug(kTarget, "connection lost: {}", core::debug_str(ec.message()));
                    hand_on({WsFrame::Kind::Close, "", kAbnormalClosure});
                }
                break;
            }
            // The message is copied out before consume empties the buffer for the next read.
            const auto data = beast::buffers_to_string(buffer.data());
            buffer.consume(n);
            hand_on({ws.got_text() ? WsFrame::Kind::Text : WsFrame::Kind::Binary, data, 1000});
        }
        // Closing the queue ends the write loop, and any later send is refused as "the connection
        // is closed".
        queue.close();
    }

    // Frames go out one at a time in queue order, so at most one Beast write is in flight.
    core::Task<void> write_loop() {
        auto self = shared_from_this();
        for (;;) {
            auto next = co_await queue.receive();
            if (!next) break;
            // After disconnect, frames still in the queue are answered with an error and not
            // written.
            if (dropped) {
                next->done->try_send("the connection is closed");
                continue;
            }
            boost::system::error_code ec;
            const WsFrame& f = next->frame;
            switch (f.kind) {
                case WsFrame::Kind::Text:
                case WsFrame::Kind::Binary: {
                    // Sets the opcode of the next message written, Text or Binary.
                    ws.text(f.kind == WsFrame::Kind::Text);
                    std::tie(ec, std::ignore) =
                        co_await ws.async_write(asio::buffer(f.data), asio::as_tuple(asio::use_awaitable));
                    break;
                }
                case WsFrame::Kind::Ping: {
                    // Control-frame payloads are cut to 125 bytes. A 200-byte Ping goes out with
                    // its first 125 bytes.
                    const websocket::ping_data payload(f.data.data(), std::min<std::size_t>(f.data.size(), 125));
                    std::tie(ec) = co_await ws.async_ping(payload, asio::as_tuple(asio::use_awaitable));
                    break;
                }
                case WsFrame::Kind::Pong: {
                    const websocket::ping_data payload(f.data.data(), std::min<std::size_t>(f.data.size(), 125));
                    std::tie(ec) = co_await ws.async_pong(payload, asio::as_tuple(asio::use_awaitable));
                    break;
                }
                case WsFrame::Kind::Close: {
                    // Set before the close is written, so a read loop that fails during the close
                    // handshake already sees it.
                    close_sent = f;
                    const websocket::close_reason reason(static_cast<websocket::close_code>(f.code),
                                                         std::string_view(f.data).substr(0, 123));
                    std::tie(ec) = co_await ws.async_close(reason, asio::as_tuple(asio::use_awaitable));
                    break;
                }
            }
            // Each `done` gets exactly this one answer, so its single slot is always free.
            next->done->try_send(ec ? ec.message() : std::string());
        }
    }
};

core::Task<core::Result<std::shared_ptr<WebSocketClient>>> WebSocketClient::connect(
    std::string url, std::vector<std::pair<std::string, std::string>> headers, OnFrame on_frame) {
    // An address that does not parse fails here, before any task or strand exists.
    auto address = parse_ws_url(url);
    if (!address) co_return core::err(address.error());
    auto impl = std::make_shared<Impl>(asio::make_strand(core::executor()));
    impl->on_frame = std::move(on_frame);
    // The handshake runs on the connection's strand; its outcome comes back through a channel.
    auto outcome = std::make_shared<core::Channel<std::string>>(1);
    // No captures: everything the coroutine needs comes in as parameters, which live in its frame
    // after this function returns. Captured values would be gone by then.
    auto handshake = [](std::shared_ptr<Impl> self, Address at, std::vector<std::pair<std::string, std::string>> extra,
                        std::shared_ptr<core::Channel<std::string>> result) -> core::Task<void> {
        tcp::resolver resolver(self->strand);
        auto& stream = beast::get_lowest_layer(self->ws);
        // A single deadline covers connecting and the handshake. It is cleared only after the
        // handshake succeeds.
        stream.expires_after(ws_connect_limit.get());
        auto [rec, endpoints] = co_await resolver.async_resolve(at.host, at.port, asio::as_tuple(asio::use_awaitable));
        if (rec) {
            result->try_send(rec.message());
            co_return;
        }
        // Each address in turn, on a socket of our own opening: Beast's range connect would open
        // them without close-on-exec.
        boost::system::error_code cec = asio::error::host_not_found;
        for (const auto& entry : endpoints) {
            boost::system::error_code ignored;
            // Closes the socket left by the previous attempt before another one is opened.
            stream.socket().close(ignored);
            cec = core::open_cloexec(stream.socket(), entry.endpoint().protocol());
            if (!cec)
                std::tie(cec) = co_await stream.async_connect(entry.endpoint(), asio::as_tuple(asio::use_awaitable));
            // A timeout or abort stops the loop, because the shared deadline has passed. Any other
            // error moves on to the next address.
            if (!cec || cec == beast::error::timeout || cec == asio::error::operation_aborted) break;
        }
        if (cec) {
            result->try_send(cec.message());
            co_return;
        }
        // `set` replaces a field of the same name in the handshake request.
        self->ws.set_option(websocket::stream_base::decorator([extra](websocket::request_type& request) {
            for (const auto& [name, value] : extra) request.set(name, value);
        }));
        // A weak pointer, because the stream inside Impl owns this callback and a shared one would
        // keep Impl alive forever. Close frames are skipped here because the read loop reports the
        // close.
        self->ws.control_callback(
            [weak = std::weak_ptr<Impl>(self)](websocket::frame_type kind, beast::string_view data) {
                auto client = weak.lock();
                if (!client || kind == websocket::frame_type::close) return;
                client->hand_on({kind == websocket::frame_type::ping ? WsFrame::Kind::Ping : WsFrame::Kind::Pong,
                                 std::string(data), 1000});
            });
        // An IPv6 host is bracketed again for the Host field: "::1" with port "9000" becomes
        // "[::1]:9000".
        const std::string host = at.host.find(':') != std::string::npos ? "[" + at.host + "]" : at.host;
        const std::string host_field = host + ":" + at.port;
        auto [hec] = co_await self->ws.async_handshake(host_field, at.target, asio::as_tuple(asio::use_awaitable));
        if (hec) {
            result->try_send(hec.message());
            co_return;
        }
        // The connect deadline is lifted, and Beast's suggested client timeouts govern the open
        // connection.
        stream.expires_never();
        self->ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
        result->try_send(std::string());
        // The write loop runs as its own task on the same strand, while this coroutine goes on as
        // the read loop.
        core::spawn_on(self->strand, self->write_loop());
        co_await self->read_loop();
    };
    auto task = handshake(impl, std::move(*address), std::move(headers), outcome);
    core::spawn_on(impl->strand, std::move(task));
    auto failure = co_await outcome->receive();
    // An empty text means success. A channel that closes with no answer is reported as "closed".
    if (!failure || !failure->empty()) {
        co_return core::err("WebSocket connection to " + url + " failed: " + (failure ? *failure : "closed"));
    }
    // The constructor is private, so the object is made with new and wrapped directly in
    // shared_ptr.
    co_return std::shared_ptr<WebSocketClient>(new WebSocketClient(std::move(impl)));
}

// Dropping the client drops the connection, but the Impl lives on until its loops and pending
// handlers finish.
WebSocketClient::~WebSocketClient() { disconnect(); }

core::Task<core::Status> WebSocketClient::send(WsFrame frame) {
    if (impl_->dropped) co_return core::err("the connection is closed");
    auto done = std::make_shared<core::Channel<std::string>>(1);
    // try_send fails both when the queue is full and when it is closed, and is_open tells the two
    // cases apart.
    if (!impl_->queue.try_send(Outgoing{std::move(frame), done}))
        co_return core::err(impl_->queue.is_open() ? "too many messages waiting to be sent"
                                                   : "the connection is closed");
    auto failure = co_await done->receive();
    // The write loop went away without answering this frame.
    if (!failure) co_return core::err("the connection is closed");
    if (!failure->empty()) co_return core::err(*failure);
    co_return core::Status{};
}

// `dropped` is set at once on the caller's thread, so nothing more reaches the page. The socket
// and the queue are touched only on the strand. Closing the socket makes the pending read fail,
// which ends the read loop. Closing the queue ends the write loop.
void WebSocketClient::disconnect() {
    impl_->dropped = true;
    // The handler holds its own copy of impl_, so it still runs safely when called from the
    // destructor.
    asio::dispatch(impl_->strand, [impl = impl_] {
        boost::system::error_code ignored;
        beast::get_lowest_layer(impl->ws).socket().close(ignored);
        impl->queue.close();
    });
}

}  // namespace quelmo::shell::plugins
