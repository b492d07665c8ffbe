/*
 * Runs the HTTP client's Exchange against a loopback server whose handler picks each reply from
 * the request target. An exchange is started, its head awaited, then its body read in parts until
 * an empty part marks the end; a failure shows either in the head or in a read. The tests cover
 * status, headers and body, what is sent, time and speed limits, a body size cap, a slow reader,
 * cancellation, TLS verification, redirects and a refused connection.
 */
#include "platform/http/client.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "core/timeout.hpp"
#include "support/loopback_http.hpp"
#include "support/run.hpp"

namespace quelmo::platform::http {
namespace {

using namespace std::chrono_literals;
using test::HttpReply;
using test::HttpRequestSeen;
using test::LoopbackHttpServer;

struct Received {
    // Starts as an error so a head that was never filled in reads as a failure.
    core::Result<Head> head = core::err("not run");
    std::string body;
    std::string failure;  // of the body
};

// The head is awaited first, and if it failed the body is not read; parts are appended until an
// empty one, and an error part is kept in failure and stops the reading.
core::Task<Received> exchange(Request request) {
    auto ex = Exchange::start(std::move(request));
    Received out;
    out.head = co_await ex->head();
    if (!out.head) co_return out;
    for (;;) {
        auto part = co_await ex->read();
        if (!part) {
            out.failure = part.error();
            break;
        }
        if (part->empty()) break;
        out.body += *part;
    }
    co_return out;
}

Received run_exchange(Request request) { return test::run(exchange(std::move(request))); }

// Returns the value of the first header whose name matches exactly, case included, or nullopt.
std::optional<std::string> header(const Head& head, std::string_view name) {
    for (const auto& h : head.headers)
        if (h.name == name) return h.value;
    return std::nullopt;
}

TEST(HttpClient, AnswersArriveWithStatusHeadersAndBody) {
    LoopbackHttpServer server([](const HttpRequestSeen& r) {
        if (r.target == "/empty") return HttpReply::answer(204, "");
        // The false fourth argument sends this body without an announced length, so its
        // content_length below is nullopt.
        if (r.target == "/stream") return HttpReply::answer(200, "until the end", {}, false);
        return HttpReply::answer(200, "{\"ok\":true}", {"X-Thing: a b"});
    });
    struct Case {
        std::string path;
        long status;
        std::string body;
        // 11 is the byte count of {"ok":true}.
        std::optional<std::uint64_t> length;
    } cases[] = {
        {"/?HOST_INFO", 200, "{\"ok\":true}", 11},
        {"/empty", 204, "", 0},
        {"/stream", 200, "until the end", std::nullopt},
    };
    for (const auto& c : cases) {
        const Received got = run_exchange({.url = server.base_url() + c.path});
        ASSERT_TRUE(got.head.ok()) << c.path << ": " << got.head.error();
        EXPECT_EQ(got.head->status, c.status) << c.path;
        EXPECT_EQ(got.body, c.body) << c.path;
        EXPECT_EQ(got.head->content_length, c.length) << c.path;
        EXPECT_EQ(got.failure, "") << c.path;
    }
    const Received plain = run_exchange({.url = server.base_url() + "/"});
    // The header value keeps its inner space.
    EXPECT_EQ(header(plain.head.value(), "X-Thing"), "a b");
}

TEST(HttpClient, SendsMethodHeadersAndBody) {
    LoopbackHttpServer server([](const HttpRequestSeen&) { return HttpReply::answer(201, "made"); });
    const Received got = run_exchange({.method = "POST",
                                       .url = server.base_url() + "/things",
                                       .headers = {{"Content-Type", "text/plain"}, {"X-Empty", ""}},
                                       .body = "a body"});
    ASSERT_TRUE(got.head.ok()) << got.head.error();
    EXPECT_EQ(got.head->status, 201);
    const auto seen = server.requests().at(0);
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.target, "/things");
    EXPECT_EQ(seen.body, "a body");
    // The server sees header names in lower case, and a header with an empty value still arrives.
    EXPECT_EQ(seen.headers.at("content-type"), "text/plain");
    EXPECT_EQ(seen.headers.at("x-empty"), "");
}

TEST(HttpClient, ASilentServerIsRejectedAtTheLimit) {
    LoopbackHttpServer server([](const HttpRequestSeen&) { return HttpReply::silence(); });
    const auto started = std::chrono::steady_clock::now();
    // The 300 ms covers the whole exchange; the server never replies, so the head fails with a
    // timeout.
    const Received got = run_exchange({.url = server.base_url() + "/", .total_timeout = 300ms});
    ASSERT_FALSE(got.head.ok());
    EXPECT_NE(got.head.error().find("Timeout"), std::string::npos) << got.head.error();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);  // it did not hang
}

TEST(HttpClient, AStalledBodyIsDroppedBelowTheLowSpeedLimit) {
    LoopbackHttpServer server([](const HttpRequestSeen&) {
        return HttpReply{"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nfirst bytes", true};
    });
    // The head promises 100,000 bytes but only 11 follow, so the head succeeds, and the body then
    // stays under 1,024 bytes a second for a full second and fails with a timeout.
    const Received got = run_exchange({.url = server.base_url() + "/", .low_speed_bytes = 1024, .low_speed_time = 1s});
    ASSERT_TRUE(got.head.ok());
    EXPECT_NE(got.failure.find("Timeout"), std::string::npos) << got.failure;
}

TEST(HttpClient, ABodyOverTheCapFails) {
    const std::string big(5000, 'x');
    LoopbackHttpServer server(
        [&](const HttpRequestSeen& r) { return HttpReply::answer(200, big, {}, r.target == "/announced"); });
    for (std::string path : {"/announced", "/unannounced"}) {
        const Received got = run_exchange({.url = server.base_url() + path, .max_body_bytes = 4096});
        // With an announced length the cap may already fail the head, without one only a read;
        // either way the message must be the same.
        const std::string failure = got.head ? got.failure : got.head.error();
        EXPECT_EQ(failure, "the response is larger than 4096 bytes") << path;
    }
}

TEST(HttpClient, ALargeBodyReachesASlowReaderWhole) {
    std::string big(3 << 20, '\0');
    // A varying pattern with zero bytes in it, so a lost or repeated chunk changes the comparison.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 % 251);
    LoopbackHttpServer server([&](const HttpRequestSeen&) { return HttpReply::answer(200, big); });
    auto slow = [](std::string url) -> core::Task<std::string> {
        auto ex = Exchange::start({.url = std::move(url)});
        (void)co_await ex->head();
        std::string body;
        for (;;) {
            auto part = co_await ex->read();
            // Stops at the end or at the first error; a short body then fails the comparison.
            if (!part || part->empty()) break;
            body += *part;
            co_await core::sleep_for(20ms);  // curl pauses while a megabyte waits
        }
        co_return body;
    };
    // Compared with == so that a failure does not print two 3 MiB strings.
    EXPECT_TRUE(test::run(slow(server.base_url() + "/")) == big);
}

TEST(HttpClient, CancelEndsAPendingRequest) {
    LoopbackHttpServer server([](const HttpRequestSeen&) { return HttpReply::silence(); });
    auto ex = Exchange::start({.url = server.base_url() + "/"});
    std::thread canceller([&] {
        while (server.requests().empty()) std::this_thread::sleep_for(5ms);
        ex->cancel();
    });
    const auto head = test::run(ex->head());
    canceller.join();
    ASSERT_FALSE(head.ok());
    EXPECT_EQ(head.error(), kCancelled);
    // After the cancel, a later read answers kCancelled as well.
    EXPECT_EQ(test::run(ex->read()).error(), kCancelled);
}

TEST(HttpClient, HttpsVerifiesTheServerAndHttpsOnlyRefusesPlainHttp) {
    // The process id in the folder name keeps test processes running at once apart.
    const auto folder = std::filesystem::temp_directory_path() / ("quelmo-http-tls-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto tls = test::make_test_certificates(folder.string());
    LoopbackHttpServer secure([](const HttpRequestSeen&) { return HttpReply::answer(200, "secret"); }, tls);
    LoopbackHttpServer plain([](const HttpRequestSeen&) { return HttpReply::answer(200, "plain"); });
    const std::string ca = (folder / "ca.pem").string();

    const Received trusted = run_exchange({.url = secure.base_url() + "/", .https_only = true, .ca_file = ca});
    ASSERT_TRUE(trusted.head.ok()) << trusted.head.error();
    EXPECT_EQ(trusted.body, "secret");

    // The test CA is not among the system's: verification is on, so the certificate is refused.
    EXPECT_FALSE(run_exchange({.url = secure.base_url() + "/", .https_only = true}).head.ok());
    // With https_only a plain http URL is refused before any connection is made, as the zero
    // connection count shows.
    const Received refused = run_exchange({.url = plain.base_url() + "/", .https_only = true, .ca_file = ca});
    ASSERT_FALSE(refused.head.ok());
    EXPECT_EQ(plain.connections(), 0);
    std::filesystem::remove_all(folder);
}

TEST(HttpClient, RedirectsAreAnsweredUnlessCurlMayFollowThem) {
    LoopbackHttpServer server([](const HttpRequestSeen& r) {
        if (r.target == "/old") return HttpReply::answer(302, "", {"Location: /new"});
        return HttpReply::answer(200, "moved here");
    });
    // Without max_redirects the 302 comes back as it is, its relative Location resolved against
    // the request URL.
    const Received answered = run_exchange({.url = server.base_url() + "/old"});
    ASSERT_TRUE(answered.head.ok());
    EXPECT_EQ(answered.head->status, 302);
    EXPECT_EQ(answered.head->redirect_url, server.base_url() + "/new");

    // Allowing up to 3 redirects lets curl follow on to /new.
    const Received followed = run_exchange({.url = server.base_url() + "/old", .max_redirects = 3});
    ASSERT_TRUE(followed.head.ok());
    EXPECT_EQ(followed.head->status, 200);
    EXPECT_EQ(followed.body, "moved here");
}

TEST(HttpClient, ARefusedConnectionFails) {
    std::uint16_t port = 0;
    {
        LoopbackHttpServer gone([](const HttpRequestSeen&) { return HttpReply::silence(); });
        port = gone.port();
    }
    // The server was destroyed at the closing brace, so nothing listens on its port and the
    // connection is refused.
    const Received got = run_exchange({.url = "http://127.0.0.1:" + std::to_string(port) + "/"});
    ASSERT_FALSE(got.head.ok());
    EXPECT_NE(got.head.error().find("Couldn't connect"), std::string::npos) << got.head.error();
}

}  // namespace
}  // namespace quelmo::platform::http
