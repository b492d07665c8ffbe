// What one misbehaving client may cost the others: the server runs in this process with its
// limits shortened; Beast clients and raw sockets on 127.0.0.1 play slow, silent and oversized
// peers.
#include "ws/limits.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "core/channel.hpp"
#include "core/json_forms.hpp"
#include "core/module.hpp"
#include "support/log_lines.hpp"
#include "support/recording_app.hpp"
#include "support/run.hpp"
#include "ws/clients.hpp"
#include "ws/server.hpp"

using namespace quelmo;
using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using asio::ip::tcp;
using core::Json;

namespace quelmo::ws {
core::Module module();
}

namespace {

const std::string kConnected = "web-socket-client-connected-event";
const std::string kReceived = "web-socket-received-message-event";
const std::string kDisconnected = "web-socket-client-disconnected-event";

test::RecordingApp& app() { return test::RecordingApp::installed(); }

// One event as the recording app shows it.
std::string event_line(const std::string& name, const Json& payload) { return name + " " + core::json_text(payload); }
std::string gone(const std::string& id) { return event_line(kDisconnected, Json{{"client_id", id}}); }

// The id of the client that connected next: the tests connect their clients one at a time.
std::string next_connected_id() {
    static std::size_t consumed = 0;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        std::vector<std::string> ids;
        for (const auto& delivery : app().deliveries())
            if (delivery.name == kConnected) ids.push_back(Json::parse(delivery.payload).value("client_id", ""));
        if (ids.size() > consumed) return ids[consumed++];
        std::this_thread::sleep_for(5ms);
    }
    return {};
}

// A client on its own io_context, driven with blocking calls from the test thread.
struct Client {
    asio::io_context io;
    websocket::stream<tcp::socket> ws{io};
    std::string id;

    /// `receive_buffer` > 0 shrinks the socket's receive buffer, so that a client that stops
    /// reading fills the path to it quickly.
    Client(std::uint16_t port, int receive_buffer = 0) {
        auto& socket = ws.next_layer();
        socket.open(tcp::v4());
        if (receive_buffer > 0) socket.set_option(asio::socket_base::receive_buffer_size(receive_buffer));
        socket.connect({asio::ip::address_v4::loopback(), port});
        ws.handshake("127.0.0.1", "/");
        id = next_connected_id();
    }
    std::string local_address() const {
        auto endpoint = ws.next_layer().local_endpoint();
        return "127.0.0.1:" + std::to_string(endpoint.port());
    }
    std::string read() {
        beast::flat_buffer buffer;
        ws.read(buffer);
        return beast::buffers_to_string(buffer.data());
    }
};

// Time-outs on a raw socket's blocking reads, so that a test fails instead of hanging.
void limit_reads(int fd, std::chrono::seconds limit) {
    timeval tv{static_cast<time_t>(limit.count()), 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

std::size_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// One of the sends below: stores its outcome, and the last one wakes the waiting caller.
core::Task<void> send_one(std::string id, std::string message, std::shared_ptr<std::vector<core::Status>> out,
                          std::size_t index, std::shared_ptr<std::atomic<std::size_t>> count,
                          std::shared_ptr<core::Channel<bool>> all) {
    auto sending = ws::send_message(std::move(id), std::move(message));
    (*out)[index] = co_await std::move(sending);
    if (count->fetch_sub(1) == 1) all->try_send(true);
}

// Sends `text` to every id at once and gives each outcome.
core::Task<std::vector<core::Status>> send_to_all(std::vector<std::string> ids, std::string text) {
    auto outcomes = std::make_shared<std::vector<core::Status>>(ids.size());
    auto left = std::make_shared<std::atomic<std::size_t>>(ids.size());
    auto done = std::make_shared<core::Channel<bool>>(1);
    for (std::size_t i = 0; i < ids.size(); ++i) core::spawn(send_one(ids[i], text, outcomes, i, left, done));
    (void)co_await done->receive();
    co_return *outcomes;
}

// The outcomes of sends that nobody waits for.
class SendLog {
public:
    void started() { ++pending_; }
    void ended(const core::Status& outcome) {
        std::lock_guard lock(mutex_);
        if (!outcome.ok()) errors_.push_back(outcome.error());
        --pending_;
        changed_.notify_all();
    }
    int pending() const { return pending_.load(); }
    /// The errors, once every send has ended.
    std::vector<std::string> wait_errors() {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 20s, [&] { return pending_.load() == 0; });
        return errors_;
    }

private:
    std::atomic<int> pending_{0};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> errors_;
};

void start_send(std::string id, std::string text, std::shared_ptr<SendLog> sends) {
    sends->started();
    core::spawn([](std::string to, std::string message, std::shared_ptr<SendLog> log) -> core::Task<void> {
        auto sending = ws::send_message(std::move(to), std::move(message));
        log->ended(co_await std::move(sending));
    }(std::move(id), std::move(text), std::move(sends)));
}

/// Waits until `count` log lines end with `suffix`.
bool saw_lines(test::LogLines& log, const std::string& suffix, std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto lines = log.lines();
        if (static_cast<std::size_t>(std::count_if(
                lines.begin(), lines.end(), [&](const std::string& line) { return line.ends_with(suffix); })) >= count)
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

class WsLimits : public ::testing::Test {
protected:
    test::LogLines log;
    std::uint16_t port = 0;

    void SetUp() override {
        (void)app().take();
        ASSERT_TRUE(test::run(ws::start_server(0)).ok());
        port = test::run(ws::server_port());
    }
    void TearDown() override {
        (void)test::run(ws::stop_server());
        ws::send_limit.reset();
        ws::handshake_limit.reset();
        ws::send_queue_limit.reset();
    }
};

TEST_F(WsLimits, AClientThatStopsReadingIsDroppedWithoutHoldingUpTheOthers) {
    ws::send_limit.set(400ms);
    ws::send_queue_limit.set(1'000'000);  // here it is the write limit that drops the client
    Client slow(port, 4096);
    std::vector<std::unique_ptr<Client>> fast;
    std::vector<std::string> fast_ids;
    for (int i = 0; i < 3; ++i) {
        fast.push_back(std::make_unique<Client>(port));
        fast_ids.push_back(fast.back()->id);
    }
    const std::string payload(32 * 1024, 'x');
    std::vector<std::future<int>> readers;
    for (auto& client : fast) {
        readers.push_back(std::async(std::launch::async, [&client = *client, &payload] {
            int got = 0;
            for (std::string text = client.read(); text != "end"; text = client.read()) got += text == payload ? 1 : 0;
            return got;
        }));
    }

    auto slow_sends = std::make_shared<SendLog>();
    int rounds = 0;
    int rounds_while_slow_stuck = 0;
    int rounds_after_drop = 0;
    [[maybe_unused]] const std::size_t memory_before = resident_bytes();
    // Broadcasts until the slow client is gone, then some more; each waits for the fast clients.
    while (rounds_after_drop < 200 && rounds < 20'000) {
        start_send(slow.id, payload, slow_sends);
        for (const auto& outcome : test::run(send_to_all(fast_ids, payload)))
            ASSERT_TRUE(outcome.ok()) << "round " << rounds << ": " << outcome.error();
        ++rounds;
        if (slow_sends->pending() > 1) ++rounds_while_slow_stuck;
        if (app().wait_for(gone(slow.id), 0ms)) ++rounds_after_drop;
    }
    for (const auto& outcome : test::run(send_to_all(fast_ids, "end"))) ASSERT_TRUE(outcome.ok());
    for (auto& reader : readers) EXPECT_EQ(reader.get(), rounds);

    // The others went on while the slow client's writes waited for its full socket.
    EXPECT_GE(rounds_while_slow_stuck, 10);
    EXPECT_TRUE(app().wait_for(gone(slow.id)));
    EXPECT_TRUE(log.saw("[quelmo_lib::ws][ERROR] Error during websocket connection (" + slow.local_address() +
                        "): The socket was closed due to a timeout"));
    const auto errors = slow_sends->wait_errors();
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.front(),
              "Error sending WS message to client '" + slow.id + "': The socket was closed due to a timeout");
    EXPECT_EQ(errors.back(), "Client '" + slow.id + "' not found");
#if !defined(__SANITIZE_ADDRESS__)
    // Nothing of the traffic stays behind (AddressSanitizer keeps freed memory, so not there).
    EXPECT_LT(resident_bytes(), memory_before + 24 * 1024 * 1024)
        << rounds << " rounds of " << payload.size() << " bytes to 4 clients";
#endif
}

TEST_F(WsLimits, AFullQueueDropsTheClient) {
    ws::send_queue_limit.set(4);
    Client slow(port, 4096);
    auto sends = std::make_shared<SendLog>();
    for (int i = 0; i < 200; ++i) start_send(slow.id, std::string(64 * 1024, 'q'), sends);
    const std::string reason = "too many messages waiting to be sent (4)";
    EXPECT_TRUE(app().wait_for(gone(slow.id)));
    EXPECT_TRUE(log.saw("[ERROR] Error during websocket connection (" + slow.local_address() + "): " + reason));
    const auto errors = sends->wait_errors();
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.front(), "Error sending WS message to client '" + slow.id + "': " + reason);
}

TEST_F(WsLimits, AMessageOverTheLimitClosesOnlyItsOwnClient) {
    Client big(port);
    Client other(port);

    const std::string largest(64 * 1024, 'a');
    big.ws.write(asio::buffer(largest));
    EXPECT_TRUE(app().wait_for(event_line(kReceived, Json{{"client_id", big.id}, {"message", largest}})));

    const std::string address = big.local_address();
    // A masked text frame that announces 70 KiB, and the start of its payload: the server
    // refuses it on its header, so the client may still be writing when the close comes.
    const std::uint8_t header[] = {0x81, 0x80 | 127, 0, 0, 0, 0, 0, 0x01, 0x18, 0x00, 1, 2, 3, 4};
    asio::write(big.ws.next_layer(), asio::buffer(header));
    asio::write(big.ws.next_layer(), asio::buffer(std::string(4096, 'b')));
    beast::flat_buffer buffer;
    boost::system::error_code ec;
    big.ws.read(buffer, ec);
    EXPECT_TRUE(ec);
    EXPECT_EQ(big.ws.reason().code, websocket::close_code::too_big);
    EXPECT_TRUE(app().wait_for(gone(big.id)));
    EXPECT_TRUE(log.saw("[ERROR] Error during websocket connection (" + address +
                        "): The WebSocket message exceeded the locally configured limit"));

    other.ws.write(asio::buffer(std::string("still here")));
    EXPECT_TRUE(app().wait_for(event_line(kReceived, Json{{"client_id", other.id}, {"message", "still here"}})));
    EXPECT_TRUE(test::run(ws::send_message(other.id, "yes")).ok());
    EXPECT_EQ(other.read(), "yes");
}

TEST_F(WsLimits, AHandshakeThatDoesNotFinishInTimeIsDropped) {
    ws::handshake_limit.set(200ms);
    for (const std::string sent : {"", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n"}) {
        asio::io_context io;
        tcp::socket socket(io);
        socket.connect({asio::ip::address_v4::loopback(), port});
        limit_reads(socket.native_handle(), 10s);
        asio::write(socket, asio::buffer(sent));
        char byte = 0;
        boost::system::error_code ec;
        socket.read_some(asio::buffer(&byte, 1), ec);
        EXPECT_EQ(ec, asio::error::eof) << ec.message();
    }
    EXPECT_TRUE(saw_lines(log, "[ERROR] Error during websocket handshake: The socket was closed due to a timeout", 2));
    for (const auto& line : app().take()) EXPECT_FALSE(line.starts_with(kConnected)) << line;
}

TEST_F(WsLimits, AStopClosesEveryClientSideBySideWithinOneLimit) {
    ws::send_limit.set(300ms);
    Client silent(port, 4096);  // never reads, so never answers the close
    Client polite(port);
    // Fill the path to the silent client, so that its close frame waits behind a stuck write.
    auto stuck = std::make_shared<SendLog>();
    for (int i = 0; i < 64; ++i) start_send(silent.id, std::string(64 * 1024, 'z'), stuck);

    auto polite_reads = std::async(std::launch::async, [&] {
        beast::flat_buffer buffer;
        boost::system::error_code ec;
        polite.ws.read(buffer, ec);  // answers the close frame
        return ec;
    });
    std::this_thread::sleep_for(50ms);  // lets the silent client's writes get stuck
    EXPECT_TRUE(test::run(ws::stop_server()).ok());
    EXPECT_EQ(test::run(ws::server_status()), ws::WebSocketServerStatus::Stopped);
    EXPECT_EQ(polite_reads.get(), websocket::error::closed);
    EXPECT_TRUE(log.saw("[INFO] Closed WS connection for client '" + polite.id + "'"));
    EXPECT_TRUE(log.saw("[ERROR] Error closing WS connection for client '" + silent.id +
                        "': The socket was closed due to a timeout"));
    const auto errors = stuck->wait_errors();
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.front(),
              "Error sending WS message to client '" + silent.id + "': The socket was closed due to a timeout");
    EXPECT_TRUE(app().wait_for(gone(silent.id)));
    EXPECT_TRUE(app().wait_for(gone(polite.id)));
}

TEST_F(WsLimits, TheExitStopEndsClientsAndHandshakesAndFreesThePort) {
    Client connected(port);
    asio::io_context io;
    tcp::socket half_open(io);  // never sends its upgrade request
    half_open.connect({asio::ip::address_v4::loopback(), port});
    limit_reads(half_open.native_handle(), 10s);
    ASSERT_TRUE(log.saw_containing(
        "New websocket connection on '127.0.0.1:" + std::to_string(half_open.local_endpoint().port()) + "'"));

    auto answers_close = std::async(std::launch::async, [&] {
        beast::flat_buffer buffer;
        boost::system::error_code ec;
        connected.ws.read(buffer, ec);
        return ec;
    });

    const auto stop = ws::module().stop;
    ASSERT_NE(stop, nullptr);
    test::run(stop());

    EXPECT_EQ(answers_close.get(), websocket::error::closed);
    char byte = 0;
    boost::system::error_code ec;
    half_open.read_some(asio::buffer(&byte, 1), ec);
    EXPECT_EQ(ec, asio::error::eof) << ec.message();
    tcp::socket late(io);
    late.connect({asio::ip::address_v4::loopback(), port}, ec);
    EXPECT_EQ(ec, asio::error::connection_refused);
    EXPECT_EQ(test::run(ws::server_status()), ws::WebSocketServerStatus::Stopped);
}

}  // namespace
