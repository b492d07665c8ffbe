// The OSCQuery HTTP service on real loopback sockets: raw TCP clients, limits, persistence,
// slow clients and the stop; and the server's init and deinit around it.
#include "lullmerevr_oscquery/http_service.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "lullmerevr_oscquery/mdns_sidecar.hpp"
#include "lullmerevr_oscquery/server.hpp"
#include "support/fake_mdns.hpp"
#include "support/run.hpp"

using namespace lullmerevr_oscquery;
using quelmo::test::run;
using namespace std::chrono_literals;

namespace {

// The fake mDNS helper's path, given to the server init as the helper to run.
const std::string kFake = quelmo::test::kFakeMdnsHelper;

// A raw TCP client on 127.0.0.1.
class Client {
public:
    // Connects in the constructor; a refused connect is recorded in connected_ rather than thrown,
    // so a test can check that a stopped port no longer accepts.
    explicit Client(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~Client() { ::close(fd_); }
    bool connected() const { return connected_; }
    // MSG_NOSIGNAL stops a write to a connection the server has already closed from raising
    // SIGPIPE and ending the test process; the result is dropped because the tests check the
    // answers.
    void send(const std::string& bytes) { (void)!::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    // Everything until the peer closes or `quiet` passes without data.
    std::string receive(std::chrono::milliseconds quiet = 500ms) {
        std::string out;
        char buf[4096];
        pollfd p{fd_, POLLIN, 0};
        // Each poll waits up to quiet; a timeout (0) or a failed poll ends the loop with closed_
        // unchanged, so an empty result with closed() false means the peer was silent but still
        // connected.
        while (::poll(&p, 1, static_cast<int>(quiet.count())) > 0) {
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            // recv returning 0 is the peer's orderly close; a negative result such as a reset
            // counts the same, so closed() is true for both.
            if (n <= 0) {
                closed_ = true;
                break;
            }
            out.append(buf, static_cast<std::size_t>(n));
        }
        return out;
    }
    bool closed() const { return closed_; }

private:
    int fd_ = -1;
    bool connected_ = false;
    bool closed_ = false;
};

// Each search restarts one byte past the last hit, so overlapping matches count too: "aaa" holds
// "aa" twice.
std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

class HttpServiceTest : public ::testing::Test {
protected:
    std::shared_ptr<HttpService> service;
    void SetUp() override {
        // The service answers from this shared state: the name comes back as NAME in the HOST_INFO
        // answer and the method as the node whose FULL_PATH is /avatar.
        run(state::service_name().store(std::optional<std::string>("Quelmo")));
        run(state::osc_port().store(std::optional<std::uint16_t>(9000)));
        run(oscquery_add_method({"/avatar", std::nullopt, "VRChat Avatar Parameters", OSCQueryAccess::WriteOnly,
                                 OSCQueryValueType::NoType}));
        auto started = HttpService::start();
        // A failed ASSERT here ends SetUp and gtest skips the test body; service then stays null,
        // which TearDown checks.
        ASSERT_TRUE(started.ok());
        service = started.value();
    }
    void TearDown() override {
        // service is also null when a test has already stopped and reset it, so stop runs at most
        // once.
        if (service) run(service->stop());
    }
};

}  // namespace

// Two requests on one connection check the order of answers; a second connection checks an
// HTTP/1.0 HEAD.
TEST_F(HttpServiceTest, RequestsOnOneConnectionAreAnsweredInOrder) {
    Client client(service->port());
    // Both requests go out in one write, so the service must split pipelined requests and answer
    // them in arrival order.
    client.send("GET /avatar HTTP/1.1\r\nHost: x\r\n\r\nGET /?HOST_INFO HTTP/1.1\r\nHost: x\r\n\r\n");
    const std::string answers = client.receive();
    const auto first = answers.find("\"FULL_PATH\":\"/avatar\"");
    const auto second = answers.find("\"NAME\":\"Quelmo\"");
    ASSERT_NE(first, std::string::npos) << answers;
    ASSERT_NE(second, std::string::npos) << answers;
    EXPECT_LT(first, second);
    EXPECT_EQ(count(answers, "HTTP/1.1 200 OK\r\n"), 2u);
    EXPECT_FALSE(client.closed()) << "HTTP/1.1 keeps the connection";
    // HTTP/1.0 without keep-alive closes after its answer; HEAD has no body.
    Client old(service->port());
    old.send("HEAD /avatar HTTP/1.0\r\n\r\n");
    const std::string head = old.receive();
    // rfind with position 0 can only match at the start, so this checks the answer begins with the
    // status line, in the request's HTTP/1.0 version.
    EXPECT_EQ(head.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << head;
    // The header still gives the GET body's size, while ends_with shows nothing follows the blank
    // line.
    EXPECT_NE(head.find("Content-Length: 75\r\n"), std::string::npos) << head;
    EXPECT_TRUE(head.ends_with("\r\n\r\n")) << head;
    EXPECT_TRUE(old.closed());
}

TEST_F(HttpServiceTest, LimitsRefuseAndClose) {
    struct Case {
        std::string request;
        std::string status_line;
    };
    // Each case breaks one rule: a 9 KiB header line, a 2048-byte body, a POST, and a request line
    // that is not method, path and version.
    const Case cases[] = {
        {"GET / HTTP/1.1\r\nX-Big: " + std::string(9 * 1024, 'a') + "\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
        {"GET / HTTP/1.1\r\nContent-Length: 2048\r\n\r\n" + std::string(2048, 'b'),
         "HTTP/1.1 413 Payload Too Large\r\n"},
        {"POST / HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", "HTTP/1.1 405 Method Not Allowed\r\n"},
        {"NONSENSE\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
    };
    for (const auto& c : cases) {
        // A fresh connection per case, since each refusal closes its connection.
        Client client(service->port());
        client.send(c.request);
        const std::string answer = client.receive();
        EXPECT_EQ(answer.rfind(c.status_line, 0), 0u) << answer;
        EXPECT_TRUE(client.closed()) << c.status_line;
    }
    // A body within its limit is read and ignored.
    Client small(service->port());
    // After the 1024 body bytes the parser must find the second request right behind them; two 200
    // answers show the body was consumed exactly, with no byte lost or left over.
    small.send("GET /avatar HTTP/1.1\r\nContent-Length: 1024\r\n\r\n" + std::string(1024, 'c') +
               "GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(count(small.receive(), "HTTP/1.1 200 OK"), 2u);
}

TEST_F(HttpServiceTest, ASlowClientDelaysNobodyAndIsClosedAfterTheLimit) {
    // Lowered so the closes below come well inside the 2 s waits; it is set after start and still
    // governs the connections opened next.
    http_idle_limit.set(400ms);
    Client slow(service->port());
    // A request line that never completes.
    slow.send("GET /ava");
    Client quick(service->port());
    quick.send("GET / HTTP/1.1\r\n\r\n");
    // The quick client is answered within 200 ms while the slow connection is still open and
    // unfinished.
    EXPECT_NE(quick.receive(200ms).find("200 OK"), std::string::npos);
    // The slow client gets no bytes at all, not even an error status, before it is closed.
    EXPECT_EQ(slow.receive(2000ms), "");
    EXPECT_TRUE(slow.closed());
    // An idle persistent connection too, counted from its last answer.
    EXPECT_EQ(quick.receive(2000ms), "");
    EXPECT_TRUE(quick.closed());
}

TEST_F(HttpServiceTest, StopClosesConnectionsAndFreesThePort) {
    Client idle(service->port());
    idle.send("GET / HTTP/1.1\r\n\r\n");
    EXPECT_NE(idle.receive(200ms).find("200 OK"), std::string::npos);
    // Read before the reset, since service is null afterwards.
    const std::uint16_t port = service->port();
    run(service->stop());
    // Reset so TearDown does not stop the service a second time.
    service.reset();
    EXPECT_EQ(idle.receive(1000ms), "");
    EXPECT_TRUE(idle.closed());
    // Connecting to the old port is refused once stop returns: the listening socket is closed, not
    // merely unserved.
    EXPECT_FALSE(Client(port).connected());
}

TEST(OscQueryServerLife, InitDeinitAndInitAgain) {
    ::setenv("FAKE_MDNS_REPEAT", "0", 1);
    sidecar_kill_delay.set(300ms);
    // The pair holds the host address and the HTTP port that Client connects to.
    auto first = run(oscquery_server_init("Quelmo", 9000, kFake));
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first->first, "127.0.0.1");
    // A second init while running fails with AlreadyInitialized and leaves the first server
    // listening, as the connect below shows.
    auto again = run(oscquery_server_init("Other", 1, kFake));
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), OSCQueryError::from_init(OSCQueryInitError::AlreadyInitialized));
    EXPECT_TRUE(Client(first->second).connected());
    EXPECT_TRUE(run(oscquery_server_advertise()).ok());
    EXPECT_TRUE(run(oscquery_server_deinit()).ok());
    EXPECT_FALSE(Client(first->second).connected());
    // Init works again after deinit, on a new port, and the method store is empty.
    auto second = run(oscquery_server_init("Quelmo", 9000, kFake));
    ASSERT_TRUE(second.ok());
    EXPECT_NE(second->second, first->second);
    EXPECT_EQ(run(state::methods().load()).size(), 0u);
    EXPECT_TRUE(run(oscquery_server_deinit()).ok());
    // Ends the helper process so none is left running after the test.
    run(sidecar_shutdown());
}
