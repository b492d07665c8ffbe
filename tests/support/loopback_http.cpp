/*
 * Runs a small HTTP/1.1 server on the loopback address for tests, on one io_context driven by a
 * thread of its own. accept_loop spawns a coroutine per connection. For TLS, serve_tls shakes
 * hands first; both kinds then run serve, which parses each request head and body, records the
 * request under the mutex, calls the test's handler and writes back its raw bytes. The reply's
 * hang and keep_open flags decide whether the connection waits silently, reads a next request or
 * ends. The test thread reads the recorded requests and the accept count under the same mutex.
 */
#include "support/loopback_http.hpp"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace quelmo::test {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

HttpReply HttpReply::answer(int status, std::string body, std::vector<std::string> headers, bool with_length) {
    // The reason phrase is always "Status", whatever the code. Caller headers are given without
    // CRLF and come before Content-Length.
    std::string raw = "HTTP/1.1 " + std::to_string(status) + " Status\r\n";
    for (const auto& header : headers) raw += header + "\r\n";
    if (with_length) raw += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    raw += "Connection: close\r\n\r\n" + body;
    // Here hang and keep_open stay false, so serve ends the connection after this answer.
    return {std::move(raw), false};
}

HttpReply HttpReply::kept_answer(int status, std::string body) {
    // There is no "Connection: close" header here, and keep_open is set, so serve loops back and
    // reads the client's next request on the same connection.
    std::string raw = "HTTP/1.1 " + std::to_string(status) +
                      " Status\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return {std::move(raw), false, true};
}

struct LoopbackHttpServer::Impl {
    Handler handler;
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::optional<asio::ssl::context> tls;
    std::thread thread;
    mutable std::mutex mutex;
    std::vector<HttpRequestSeen> seen;
    int accepted = 0;

    template <class Stream>
    asio::awaitable<void> serve(std::shared_ptr<Stream> stream) {
        std::string buffer;
        // The buffer outlives each loop pass, so bytes read past one request's head (its body or a
        // pipelined next request) stay for the next step.
        for (;;) {
            // async_read_until may read beyond the delimiter. `n` counts only up to and including
            // the blank line, so only the head is cut off below.
            auto [ec, n] = co_await asio::async_read_until(*stream, asio::dynamic_buffer(buffer), "\r\n\r\n",
                                                           asio::as_tuple(asio::use_awaitable));
            if (ec) co_return;
            HttpRequestSeen request;
            const std::string head = buffer.substr(0, n);
            buffer.erase(0, n);
            std::size_t line_end = head.find("\r\n");
            const std::string first = head.substr(0, line_end);
            const auto space = first.find(' ');
            request.method = first.substr(0, space);
            // The target lies between the first and last space. For example, with "GET /a/b
            // HTTP/1.1", space is 3 and rfind gives 8, so substr(4, 4) yields "/a/b".
            request.target = first.substr(space + 1, first.rfind(' ') - space - 1);
            // Header lines start after the request line. Because the head ends in "\r\n\r\n", the
            // last pass lands on an empty line, which the colon check below skips.
            for (std::size_t at = line_end + 2; at < head.size();) {
                const std::size_t end = head.find("\r\n", at);
                const std::string line = head.substr(at, end - at);
                at = end + 2;
                const auto colon = line.find(':');
                if (colon == std::string::npos) continue;
                std::string name = line.substr(0, colon);
                // Names are lower-cased so lookups such as "content-length" match any case the
                // client sent. A repeated name overwrites the earlier value.
                for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                // Spaces after the colon are skipped. A value that is only spaces becomes empty.
                const auto value_at = line.find_first_not_of(' ', colon + 1);
                request.headers[name] = value_at == std::string::npos ? "" : line.substr(value_at);
            }
            if (auto it = request.headers.find("content-length"); it != request.headers.end()) {
                const std::size_t length = std::stoul(it->second);
                // Part of the body may already be buffered from the head read, so only the missing
                // bytes are read. For example, a length of 10 with 4 bytes buffered reads exactly
                // 6 more.
                if (buffer.size() < length) {
                    auto [ec2, n2] = co_await asio::async_read(*stream, asio::dynamic_buffer(buffer),
                                                               asio::transfer_exactly(length - buffer.size()),
                                                               asio::as_tuple(asio::use_awaitable));
                    if (ec2) co_return;
                }
                request.body = buffer.substr(0, length);
                buffer.erase(0, length);
            }
            {
                std::lock_guard lock(mutex);
                // The request is recorded before the handler runs, so wait_for_requests counts it
                // even when the reply hangs or the write fails.
                seen.push_back(request);
            }
            const HttpReply reply = handler(request);
            // An empty `raw`, as from silence(), writes nothing.
            if (!reply.raw.empty()) {
                auto [ec3, n3] =
                    co_await asio::async_write(*stream, asio::buffer(reply.raw), asio::as_tuple(asio::use_awaitable));
                if (ec3) co_return;
            }
            if (reply.hang) {
                // A timer set to time_point::max never fires. The coroutine, with its open socket,
                // sits until io.stop in the destructor.
                asio::steady_timer forever(io, asio::steady_timer::time_point::max());
                co_await forever.async_wait(asio::as_tuple(asio::use_awaitable));
                co_return;
            }
            if (!reply.keep_open) co_return;  // other answers end their connection
        }
    }

    asio::awaitable<void> serve_tls(std::shared_ptr<asio::ssl::stream<tcp::socket>> stream) {
        auto [hec] =
            co_await stream->async_handshake(asio::ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
        if (hec) co_return;
        // When serve returns, TLS close_notify is sent. Its error is ignored, since the peer may
        // already be gone.
        co_await serve(stream);
        auto [sec] = co_await stream->async_shutdown(asio::as_tuple(asio::use_awaitable));
        (void)sec;
    }

    asio::awaitable<void> serve_plain(std::shared_ptr<tcp::socket> stream) {
        co_await serve(stream);
        boost::system::error_code ignored;
        // Half-closing the send side lets the client see the end of a body sent without
        // Content-Length.
        stream->shutdown(tcp::socket::shutdown_send, ignored);
    }

    asio::awaitable<void> accept_loop() {
        for (;;) {
            auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
            if (ec) co_return;
            {
                std::lock_guard lock(mutex);
                // Connections are counted on accept, before any handshake or request, so one that
                // sends nothing still counts.
                ++accepted;
            }
            if (tls) {
                // The shared_ptr handed to the coroutine keeps the stream alive for as long as
                // that connection's coroutine runs.
                auto stream = std::make_shared<asio::ssl::stream<tcp::socket>>(std::move(socket), *tls);
                asio::co_spawn(io, serve_tls(stream), asio::detached);
            } else {
                auto stream = std::make_shared<tcp::socket>(std::move(socket));
                asio::co_spawn(io, serve_plain(stream), asio::detached);
            }
        }
    }
};

LoopbackHttpServer::LoopbackHttpServer(Handler handler, std::optional<TlsFiles> tls) : impl_(std::make_unique<Impl>()) {
    impl_->handler = std::move(handler);
    if (tls) {
        // The certificate and key are loaded before listening, so a bad file makes the constructor
        // throw before any thread starts.
        impl_->tls.emplace(asio::ssl::context::tls_server);
        impl_->tls->use_certificate_chain_file(tls->certificate_chain);
        impl_->tls->use_private_key_file(tls->private_key, asio::ssl::context::pem);
    }
    // Port 0 lets the system pick a free ephemeral port; port() reads back the one chosen.
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor.open(endpoint.protocol());
    impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    impl_->acceptor.bind(endpoint);
    impl_->acceptor.listen();
    // accept_loop is spawned before the thread starts, so io.run has work and does not return at
    // once.
    asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
    // The thread holds a raw Impl pointer. This is fine because the destructor joins the thread
    // before unique_ptr frees Impl.
    impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
    // stop makes run return without finishing pending coroutines, so hung and kept connections end
    // here too.
    impl_->io.stop();
    impl_->thread.join();
}

std::uint16_t LoopbackHttpServer::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string LoopbackHttpServer::base_url() const {
    return (impl_->tls ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(port());
}

std::vector<HttpRequestSeen> LoopbackHttpServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->seen;
}

bool LoopbackHttpServer::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Polls every 5 ms; each check copies the request list under the mutex.
    while (requests().size() < count) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

int LoopbackHttpServer::connections() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->accepted;
}

TlsFiles make_test_certificates(const std::string& folder) {
    const std::string script =
        "set -e; cd '" + folder +
        "';"
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=TestCA"
        " -keyout ca.key -out ca.pem 2>/dev/null;"
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=localhost"
        " -keyout server.key -out server.csr 2>/dev/null;"
        "printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\\n' > san.ext;"
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile san.ext"
        " -out server.pem 2>/dev/null";
    if (std::system(script.c_str()) != 0) throw std::runtime_error("openssl could not make the test certificates");
    // Only the server files are returned; ca.pem stays in the folder for the client to trust.
    return {folder + "/server.pem", folder + "/server.key"};
}

}  // namespace quelmo::test
