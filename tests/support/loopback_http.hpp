#pragma once
// Test helper: an HTTP/1.1 server on 127.0.0.1 (plain or TLS) on a thread of its own. Each
// request goes to the test's handler, which says what the connection sends back: a whole
// answer, a part followed by silence, or nothing at all.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quelmo::test {

struct HttpRequestSeen {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

struct HttpReply {
    /// Bytes sent as they stand (status line, headers, body).
    std::string raw;
    /// Keep the connection open and silent after `raw` until the server stops.
    bool hang = false;
    /// Keep the connection for the client's next request, as a keep-alive server does.
    bool keep_open = false;

    /// A complete answer with Content-Length (or none when `with_length` is false: the end of
    /// the body is the end of the connection).
    static HttpReply answer(int status, std::string body, std::vector<std::string> headers = {},
                            bool with_length = true);
    static HttpReply silence() { return {"", true}; }
    /// A complete answer with Content-Length that keeps the connection open.
    static HttpReply kept_answer(int status, std::string body);
};

struct TlsFiles {
    std::string certificate_chain;
    std::string private_key;
};

class LoopbackHttpServer {
public:
    using Handler = std::function<HttpReply(const HttpRequestSeen&)>;
    /// Listens on an ephemeral port; TLS when `tls` names a certificate and key.
    explicit LoopbackHttpServer(Handler handler, std::optional<TlsFiles> tls = std::nullopt);
    ~LoopbackHttpServer();  // closes every connection and stops the thread
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    std::uint16_t port() const;
    /// "http://127.0.0.1:<port>" or "https://localhost:<port>" (the name the test CA signs).
    std::string base_url() const;
    std::vector<HttpRequestSeen> requests() const;
    /// Waits until `count` requests have arrived; false when `limit` passed first.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    /// Connections accepted so far.
    int connections() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

/// A throwaway CA and a server certificate for "localhost" and 127.0.0.1 made by `openssl`, in
/// `folder`: ca.pem (to trust), server.pem and server.key.
TlsFiles make_test_certificates(const std::string& folder);

}  // namespace quelmo::test
