/*
 * Serves OSCQuery documents over HTTP on a loopback port the system picks. start binds and
 * listens, then spawns an accept task into the service's task group, and each accepted socket gets
 * its own connection task. A connection task reads a request with HttpRequestReader under an idle
 * deadline, gets an HttpAnswer from answer_request and writes it out as built by response_text,
 * looping while keep-alive holds. Every task holds a shared pointer to the service, and stop ends
 * the group within one second.
 */
#include "lullmerevr_oscquery/http_service.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http.hpp>
#include <ctime>
#include <sstream>

#include "core/sockets.hpp"
#include "core/timeout.hpp"
#include "lullmerevr_oscquery/documents.hpp"
#include "lullmerevr_oscquery/http_request.hpp"

namespace lullmerevr_oscquery {
namespace {

namespace core = quelmo::core;
namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;
using core::Task;
using namespace std::chrono_literals;

using ReadResult = std::pair<boost::system::error_code, std::size_t>;

// as_tuple makes the read report its error code and byte count instead of throwing.
Task<ReadResult> read_some(tcp::socket& socket, asio::mutable_buffer buffer) {
    auto [ec, n] = co_await socket.async_read_some(buffer, asio::as_tuple(asio::use_awaitable));
    co_return ReadResult{ec, n};
}

Task<ReadResult> write_all(tcp::socket& socket, const std::string& bytes) {
    auto [ec, n] = co_await asio::async_write(socket, asio::buffer(bytes), asio::as_tuple(asio::use_awaitable));
    co_return ReadResult{ec, n};
}

// The wildcard CORS header lets a page from any origin read the document.
HttpAnswer json_answer(std::string body) {
    return {200, {{"Access-Control-Allow-Origin", "*"}, {"Content-Type", "application/json"}}, std::move(body)};
}

// Start line, our headers, the length (never for 204), the date, the connection's fate.
std::string response_text(const HttpAnswer& answer, unsigned version, bool keep_alive, bool head) {
    // An empty_body response serialises just the start line and headers through base(); the body
    // is appended by hand. A HEAD answer therefore carries the Content-Length of the full body but
    // no body.
    http::response<http::empty_body> response{static_cast<http::status>(answer.status), version};
    for (const auto& [name, value] : answer.headers) response.set(name, value);
    if (answer.status != 204) response.set(http::field::content_length, std::to_string(answer.body.size()));
    response.set(http::field::date, imf_fixdate(std::chrono::system_clock::now()));
    response.keep_alive(keep_alive);
    std::ostringstream out;
    out << response.base();
    std::string text = out.str();
    if (!head && answer.status != 204) text += answer.body;
    return text;
}

// Refusals carry no body and always end the connection after the write.
HttpAnswer error_answer(unsigned status) { return HttpAnswer{.status = status, .close = true}; }

// The task holds its service, so the group that runs it outlives it.
Task<void> connection_task(std::shared_ptr<HttpService> service, tcp::socket socket) {
    std::string pending;
    std::vector<char> chunk(4096);
    for (;;) {
        // One deadline covers reading a whole request, so bytes arriving slowly cannot stretch it.
        const auto deadline = std::chrono::steady_clock::now() + http_idle_limit.get();
        // A new reader for each request; bytes of a pipelined next request that are left in
        // pending are fed to it before any new read.
        HttpRequestReader reader;
        std::optional<HttpAnswer> refusal;
        for (;;) {
            const auto step = reader.feed(pending);
            if (step == HttpRequestReader::Step::Refused) refusal = error_answer(reader.refusal_status());
            if (step != HttpRequestReader::Step::NeedMore) break;
            const auto remaining = deadline - std::chrono::steady_clock::now();
            if (remaining <= 0s) co_return;
            auto reading = read_some(socket, asio::buffer(chunk));
            auto race = core::with_timeout(std::move(reading), remaining);
            const std::optional<ReadResult> read = co_await std::move(race);
            // A timeout, a read error or end of stream ends the connection without an answer.
            if (!read || read->first) co_return;
            pending.append(chunk.data(), read->second);
        }
        // Defaults used for a refusal, where no parsed request exists: HTTP/1.1, closing, with a
        // body.
        unsigned version = 11;
        bool keep_alive = false;
        bool head = false;
        HttpAnswer answer;
        if (refusal) {
            answer = *refusal;
        } else {
            const auto& request = reader.request();
            version = request.version();
            keep_alive = request.keep_alive();
            head = request.method() == http::verb::head;
            auto answering = answer_request(std::string(request.method_string()), std::string(request.target()));
            answer = co_await std::move(answering);
            // no_answer comes from a host-info request while the service name or port is unset;
            // the connection is dropped without any response.
            if (answer.no_answer) co_return;
        }
        if (answer.close) keep_alive = false;
        const std::string text = response_text(answer, version, keep_alive, head);
        auto writing = write_all(socket, text);
        auto race = core::with_timeout(std::move(writing), http_idle_limit.get());
        const std::optional<ReadResult> written = co_await std::move(race);
        // Only the send side is shut down here; the socket itself closes when the task ends and
        // the socket is destroyed.
        if (!written || written->first || !keep_alive) {
            boost::system::error_code ignored;
            socket.shutdown(tcp::socket::shutdown_send, ignored);
            co_return;
        }
    }
}

Task<void> accept_task(std::shared_ptr<HttpService> service, tcp::acceptor acceptor) {
    for (;;) {
        auto [ec, socket] = co_await core::accept_cloexec(acceptor);
        // Aborted means the acceptor was closed or cancelled, which ends accepting.
        if (ec == asio::error::operation_aborted) co_return;
        if (ec) {
            // Out of descriptors and the like: try again shortly instead of spinning.
            co_await core::sleep_for(10ms);
            continue;
        }
        service->tasks.spawn(connection_task(service, std::move(socket)));
    }
}

}  // namespace

core::Result<std::shared_ptr<HttpService>, std::error_code> HttpService::start() {
    tcp::acceptor acceptor(core::io());
    boost::system::error_code ec;
    // Port 0 lets the system pick a free port, and binding to loopback keeps the server off other
    // interfaces.
    const tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
    ec = core::open_cloexec(acceptor, loopback.protocol());
    if (!ec) acceptor.bind(loopback, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    // The bound endpoint is read only when every earlier step succeeded, since that is where the
    // real port appears.
    const tcp::endpoint bound = ec ? tcp::endpoint() : acceptor.local_endpoint(ec);
    // Rewraps the Boost error's value as a std::error_code in the system category.
    if (ec) return core::Err{std::error_code(ec.value(), std::system_category())};
    auto service = std::make_shared<HttpService>();
    service->port_ = bound.port();
    // The accept task owns the acceptor: its end closes the port.
    service->tasks.spawn(accept_task(service, std::move(acceptor)));
    return service;
}

// Waits up to one second for the accept and connection tasks to end.
Task<void> HttpService::stop() { co_await tasks.stop(1s); }

// Routing: any method other than GET or HEAD gives 405 with an Allow header. A target whose query
// is exactly "HOST_INFO" gives the host information whatever its path, any other query gives 204,
// and otherwise the path names a node, with 404 when no node matches.
Task<HttpAnswer> answer_request(std::string method, std::string target) {
    if (method != "GET" && method != "HEAD") {
        HttpAnswer refused = error_answer(405);
        refused.headers.emplace_back("Allow", "GET, HEAD");
        co_return refused;
    }
    // An absolute URI names the host too: only its path counts.
    if (const auto scheme = target.find("://"); scheme != std::string::npos && target.front() != '/') {
        const auto path = target.find('/', scheme + 3);
        target = path == std::string::npos ? "/" : target.substr(path);
    }
    const auto mark = target.find('?');
    std::string path = target.substr(0, mark);
    if (mark != std::string::npos) {
        // The whole query must equal "HOST_INFO"; "HOST_INFO&x" gets 204.
        if (target.compare(mark + 1, std::string::npos, "HOST_INFO") != 0) co_return HttpAnswer{.status = 204};
        auto info = co_await oscquery_host_info_document();
        if (!info) co_return HttpAnswer{.no_answer = true};
        co_return json_answer(std::move(*info));
    }
    auto node = co_await oscquery_node_document(path);
    if (!node) co_return HttpAnswer{.status = 404};
    co_return json_answer(std::move(*node));
}

// Produces the HTTP date form: weekday, two-digit day, month name, four-digit year, and hh:mm:ss
// in UTC followed by "GMT". At 29 characters this fits the 40-byte buffer.
std::string imf_fixdate(std::chrono::system_clock::time_point time) {
    // Fixed English names: the locale must not change the wire form.
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[40];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday], utc.tm_mday,
                  kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

}  // namespace lullmerevr_oscquery
