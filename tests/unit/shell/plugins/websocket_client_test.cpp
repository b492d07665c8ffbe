/*
 * Tests WebSocketClient against a Boost.Beast echo server on loopback, and the websocket plugin's
 * count of held connections. EchoServer runs its own io_context on a background thread and serves
 * each accepted socket in a coroutine. Received collects the frames the client's callback delivers
 * from another thread and lets a test block until the next one arrives. Each client test opens a
 * connection, sends frames through test::run and compares what Received yields with the JSON the
 * page would get. The last test drives websocket_connect and window_closed and polls
 * websocket_connections_held until the count settles.
 */
#include "shell/plugins/websocket_client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <deque>
#include <thread>

#include "shell/plugins/websocket.hpp"
#include "support/run.hpp"

namespace quelmo::shell::plugins {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using core::Json;

// A WebSocket peer on 127.0.0.1: echoes every message; "close please" makes it close with
// 4001 "bye", "die" makes it drop the connection without a close frame.
class EchoServer {
public:
    // Port 0 lets the system choose a free port, which url() reads back. The accept coroutine is
    // spawned before the thread starts so io_.run() has work and does not return at once.
    EchoServer() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        asio::co_spawn(io_, accept(), asio::detached);
        thread_ = std::thread([this] { io_.run(); });
    }
    // Stopping the context ends every pending accept and session without waiting for clients, and
    // join must follow so the thread no longer touches members being destroyed.
    ~EchoServer() {
        io_.stop();
        thread_.join();
    }
    std::string url(std::string_view path = "/") const {
        return "ws://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + std::string(path);
    }
    /// Lets the handshakes of "/held" go on.
    void release_held() { release_held_ = true; }
    // Read under the mutex because the server thread writes target_ during each handshake.
    std::string last_target() {
        std::lock_guard lock(mutex_);
        return target_;
    }

private:
    // Each accepted socket gets its own session coroutine; the loop ends on the first accept
    // error.
    asio::awaitable<void> accept() {
        for (;;) {
            auto [ec, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
            if (ec) co_return;
            asio::co_spawn(io_, session(std::move(socket)), asio::detached);
        }
    }
    // The upgrade request is read by hand rather than by async_accept alone, so its target can be
    // recorded and the "/held" handshake delayed before the answer is sent.
    asio::awaitable<void> session(tcp::socket socket) {
        websocket::stream<tcp::socket> ws(std::move(socket));
        beast::flat_buffer buffer;
        beast::http::request<beast::http::string_body> request;
        auto [rec, rn] =
            co_await beast::http::async_read(ws.next_layer(), buffer, request, asio::as_tuple(asio::use_awaitable));
        if (rec) co_return;
        {
            std::lock_guard lock(mutex_);
            target_ = std::string(request.target());
        }
        // Polls every 10 ms instead of blocking, so the io_context thread keeps serving other
        // sessions meanwhile.
        if (request.target() == "/held") {  // the handshake waits until the test lets it go
            asio::steady_timer tick(io_);
            while (!release_held_) {
                tick.expires_after(10ms);
                co_await tick.async_wait(asio::as_tuple(asio::use_awaitable));
            }
        }
        // Completes the handshake from the request already read, since its bytes are no longer on
        // the socket.
        auto [aec] = co_await ws.async_accept(request, asio::as_tuple(asio::use_awaitable));
        if (aec) co_return;
        // Serves the plugin test: the handshake succeeds, then a normal close follows at once.
        if (request.target() == "/close-at-once") {
            (void)co_await ws.async_close(websocket::close_code::normal, asio::as_tuple(asio::use_awaitable));
            co_return;
        }
        // Discards anything left from the handshake read before the buffer is reused for messages.
        buffer.clear();
        for (;;) {
            auto [ec, n] = co_await ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
            if (ec) co_return;
            // buffers_to_string copies the message; consume(n) then empties the buffer so the next
            // read starts clean.
            const std::string text = beast::buffers_to_string(buffer.data());
            buffer.consume(n);
            // Closes with code 4001 and reason "bye", the values
            // AServerCloseArrivesWithItsCodeAndReason expects.
            if (text == "close please") {
                (void)co_await ws.async_close(websocket::close_reason(static_cast<websocket::close_code>(4001), "bye"),
                                              asio::as_tuple(asio::use_awaitable));
                co_return;
            }
            // Closing the TCP socket sends no close frame; the client's side reports that as code
            // 1006.
            if (text == "die") {
                ws.next_layer().close();
                co_return;
            }
            // Echoes in the same text or binary mode as the message received.
            ws.text(ws.got_text());
            auto [wec, wn] = co_await ws.async_write(asio::buffer(text), asio::as_tuple(asio::use_awaitable));
            if (wec) co_return;
        }
    }

    // io_ is declared before acceptor_ because members are built in declaration order and the
    // acceptor is constructed from io_.
    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::thread thread_;
    std::mutex mutex_;
    std::string target_;
    std::atomic<bool> release_held_{false};
};

// What the page would receive, in order.
class Received {
public:
    // The callback captures this, so the Received object must outlive every client given this
    // sink. It may run on another thread, hence the lock.
    WebSocketClient::OnFrame sink() {
        return [this](const WsFrame& frame) {
            std::lock_guard lock(mutex_);
            frames_.push_back(frame.to_json());
            changed_.notify_all();
        };
    }
    // Waits up to the limit for a frame; on timeout it returns the JSON string "nothing arrived",
    // which tests compare against to prove silence.
    Json next(std::chrono::milliseconds limit = 5s) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, limit, [&] { return !frames_.empty(); })) return "nothing arrived";
        Json frame = frames_.front();
        frames_.pop_front();
        return frame;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Json> frames_;
};

// Connects with one extra header, X-Client, and returns nullptr on failure so the caller's
// ASSERT_TRUE(client) stops the test.
std::shared_ptr<WebSocketClient> open(const std::string& url, Received& received) {
    auto client = test::run(WebSocketClient::connect(url, {{"X-Client", "quelmo"}}, received.sink()));
    EXPECT_TRUE(client.ok()) << client.error();
    return client ? client.value() : nullptr;
}

// Builds the page's JSON form of a text frame, for example {"type":"Text","data":"one"}.
Json text(std::string t) { return {{"type", "Text"}, {"data", std::move(t)}}; }

TEST(WebSocketClient, TextRoundTripsInOrder) {
    EchoServer server;
    Received received;
    auto client = open(server.url("/?client=Quelmo"), received);
    ASSERT_TRUE(client);
    EXPECT_EQ(server.last_target(), "/?client=Quelmo");
    // Every send must succeed before any echo is read, so the three echoes must still arrive in
    // send order.
    for (std::string t : {"one", "two", "three"}) ASSERT_TRUE(test::run(client->send({WsFrame::Kind::Text, t})).ok());
    for (std::string t : {"one", "two", "three"}) EXPECT_EQ(received.next(), text(t));
    // The length 2 is needed because the NUL byte would end a plain C-string conversion; the page
    // form lists the bytes as numbers, 0 and 255.
    ASSERT_TRUE(test::run(client->send({WsFrame::Kind::Binary, std::string("\x00\xff", 2)})).ok());
    EXPECT_EQ(received.next(), Json({{"type", "Binary"}, {"data", {0, 255}}}));
}

TEST(WebSocketClient, AServerCloseArrivesWithItsCodeAndReason) {
    EchoServer server;
    Received received;
    auto client = open(server.url(), received);
    ASSERT_TRUE(client);
    (void)test::run(client->send({WsFrame::Kind::Text, "close please"}));  // may race the close
    EXPECT_EQ(received.next(), Json({{"type", "Close"}, {"data", {{"code", 4001}, {"reason", "bye"}}}}));
    // Once the close has arrived, a later send must fail.
    EXPECT_FALSE(test::run(client->send({WsFrame::Kind::Text, "too late"})).ok());
}

TEST(WebSocketClient, ADroppedConnectionArrivesAsAbnormalClosure) {
    EchoServer server;
    Received received;
    auto client = open(server.url(), received);
    ASSERT_TRUE(client);
    // The send itself may see the drop first: what counts is what reaches the page.
    (void)test::run(client->send({WsFrame::Kind::Text, "die"}));
    EXPECT_EQ(received.next(), Json({{"type", "Close"}, {"data", {{"code", 1006}, {"reason", ""}}}}));
}

// Code 1000 with a reason goes out; the peer's answering close carries code 1000 and an empty
// reason.
TEST(WebSocketClient, OurCloseIsAnsweredAndDisconnectEndsQuietly) {
    EchoServer server;
    Received received;
    auto client = open(server.url(), received);
    ASSERT_TRUE(client);
    ASSERT_TRUE(test::run(client->send({WsFrame::Kind::Close, "Disconnected by client", 1000})).ok());
    // The peer answers with a close frame of its own, as the protocol asks.
    EXPECT_EQ(received.next(), Json({{"type", "Close"}, {"data", {{"code", 1000}, {"reason", ""}}}}));

    // Reuses the same Received, whose queue is empty now that the close above was taken.
    auto second = open(server.url(), received);
    ASSERT_TRUE(second);
    // After disconnect, sends fail and no close frame reaches the page within 300 ms.
    second->disconnect();
    EXPECT_FALSE(test::run(second->send({WsFrame::Kind::Text, "after"})).ok());
    EXPECT_EQ(received.next(300ms), "nothing arrived");
}

TEST(WebSocketClient, ConnectFailuresAndBadFramesAreClearTexts) {
    Received received;
    std::string gone;
    {
        // The server is destroyed at the end of this block, so its port no longer accepts
        // connections and the connect below fails.
        EchoServer server;
        gone = server.url();
    }
    auto refused = test::run(WebSocketClient::connect(gone, {}, received.sink()));
    ASSERT_FALSE(refused.ok());
    // rfind at position 0 returns 0 only when the error starts with the expected prefix; the rest
    // of the text is left free.
    EXPECT_EQ(refused.error().rfind("WebSocket connection to " + gone + " failed: ", 0), 0u) << refused.error();
    auto secure = test::run(WebSocketClient::connect("wss://127.0.0.1:1/", {}, received.sink()));
    EXPECT_EQ(secure.error(), "only ws:// addresses are supported: wss://127.0.0.1:1/");

    // Each JSON form must be rejected by WsFrame::from_json with exactly this text; 300 does not
    // fit in a byte.
    struct Case {
        Json json;
        std::string error;
    } cases[] = {
        {{{"type", "Shout"}}, "invalid message type Shout"},
        {{{"type", "Text"}, {"data", 5}}, "invalid message: Text data must be a text"},
        {{{"type", "Binary"}, {"data", {300}}}, "invalid message: Binary data must be bytes"},
        {{{"type", "Close"}, {"data", {{"code", 70000}}}}, "invalid message: Close code"},
        {Json::array(), "invalid message: no type"},
    };
    for (const auto& c : cases) EXPECT_EQ(WsFrame::from_json(c.json).error(), c.error) << c.json;
    // A valid close frame converts back to the same JSON, code and reason included.
    auto close = WsFrame::from_json({{"type", "Close"}, {"data", {{"code", 1000}, {"reason", "r"}}}});
    ASSERT_TRUE(close.ok());
    EXPECT_EQ(close->to_json(), Json({{"type", "Close"}, {"data", {{"code", 1000}, {"reason", "r"}}}}));
}

// The connections the page's operations hold: none is left behind by a server that closes at
// once (the overlays reconnect every 5 s), nor by a connect that completes after its window closed.
TEST(WebSocketPlugin, HoldsNoConnectionThatHasClosedOrWhoseWindowIsGone) {
    EchoServer server;
    // Polls up to 500 times at 10 ms, about 5 s, for the count to drop to zero, then returns
    // whatever it is.
    auto settled = [] {
        for (int i = 0; i < 500 && websocket_connections_held() > 0; ++i) std::this_thread::sleep_for(10ms);
        return websocket_connections_held();
    };
    const Caller page{.window_id = 1001, .page = 1, .label = "main"};
    const Json args = {{"url", server.url("/close-at-once")}, {"onMessage", "quelmo://channel/e2e"}};
    // Twenty connects to a server that closes each one at once; every connect must still resolve.
    for (int i = 0; i < 20; ++i) {
        const auto opened = test::run(websocket_connect(page, args));
        ASSERT_TRUE(opened.resolved) << opened.value;
    }
    EXPECT_EQ(settled(), 0u);

    // The window closes while its connect waits for the handshake.
    const Caller closing{.window_id = 1002, .page = 1, .label = "main"};
    // Runs on its own thread because this connect does not finish until release_held lets the
    // handshake go on.
    std::thread connecting([&] {
        const Json held = {{"url", server.url("/held")}, {"onMessage", "quelmo://channel/e2e"}};
        const auto opened = test::run(websocket_connect(closing, held));
        EXPECT_TRUE(opened.resolved) << opened.value;
    });
    while (websocket_connections_held() == 0) std::this_thread::sleep_for(1ms);
    window_closed(closing.window_id);
    server.release_held();
    connecting.join();
    // The connect resolved after its window closed, yet it must leave nothing held.
    EXPECT_EQ(websocket_connections_held(), 0u);
    // Once window_closed has run for this window id, a new connect from it is refused with this
    // text.
    EXPECT_EQ(test::run(websocket_connect(closing, args)).value, "the window is closed");
}

}  // namespace
}  // namespace quelmo::shell::plugins
