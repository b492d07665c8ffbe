// Round trips through the WebSocket API as the UI makes them: a client's message becomes the
// received event, and the answer goes back through the command dispatcher's ws_send_message.
// The UI's stand-in answers at once, on the thread that delivered the event, so what is timed is
// the native side alone: read, event, command, registry, writer. The clients (100 by default,
// each with one message in flight) run in a child process, so the CPU time printed is the server
// side's alone. Beside it, in the same run, a bare Beast echo server (coroutines on an io_context
// with as many threads as the run time) answers the same clients the same way, as the floor; the
// two take turns for a few rounds, so that a change in the machine's load meets both. Prints for
// both the median, 99th percentile and largest round trip and the CPU time per 1,000 messages,
// the ratio of the two p99, and the targets.
//
//   build-*/bench/bench_ws_round_trip [messages_per_client] [clients] [rounds]
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/modules.hpp"
#include "core/app_handle.hpp"
#include "core/events.hpp"
#include "core/log.hpp"
#include "support/bench_figures.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
namespace core = quelmo::core;
using asio::ip::tcp;
using core::Json;

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "bench_ws_round_trip: %s\n", what);
    std::exit(1);
}

void write_all(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n <= 0) fail("pipe write failed");
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
}

void read_all(int fd, void* data, std::size_t size) {
    auto* bytes = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = ::read(fd, bytes, size);
        if (n <= 0) fail("pipe read failed");
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
}

// The UI's part of the path: every received message is answered with its own text.
class EchoingUi final : public core::AppHandle {
public:
    std::string version() const override { return "bench"; }
    std::string emit(std::string_view name, const std::string& payload) override {
        if (name == "web-socket-server-port-updated-event") port.store(static_cast<std::uint16_t>(std::stoi(payload)));
        if (name != "web-socket-received-message-event") return {};
        const Json received = Json::parse(payload);
        Json args{{"clientId", received["client_id"]}, {"msg", received["message"]}};
        quelmo::app::dispatcher().dispatch("ws_send_message", std::move(args), [](bool resolved, const Json& value) {
            if (!resolved) std::fprintf(stderr, "bench_ws_round_trip: %s\n", value.dump().c_str());
        });
        return {};
    }
    bool open_devtools(std::string_view) override { return false; }
    void request_exit(int) override {}
    std::atomic<std::uint16_t> port{0};
};

// One round of the clients against the server on `port`: connect every client, report ready,
// then each client sends its messages one after the other and times each answer. Writes all
// round trips (microseconds) at the end. The connections are handed back open, so that their
// ends do not show in the server's log.
struct Connection {
    asio::io_context io;
    websocket::stream<tcp::socket> ws{io};
};

std::vector<std::unique_ptr<Connection>> client_round(int to_server, std::uint16_t port, int clients, int per_client) {
    std::vector<std::vector<double>> times(static_cast<std::size_t>(clients));
    std::atomic<int> connected{0};
    std::promise<void> go_promise;
    std::shared_future<void> go = go_promise.get_future().share();
    std::vector<std::unique_ptr<Connection>> connections;
    for (int c = 0; c < clients; ++c) connections.push_back(std::make_unique<Connection>());
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            auto& ws = connections[static_cast<std::size_t>(c)]->ws;
            ws.next_layer().connect({asio::ip::address_v4::loopback(), port});
            ws.handshake("127.0.0.1", "/");
            ++connected;
            go.wait();
            beast::flat_buffer buffer;
            auto& mine = times[static_cast<std::size_t>(c)];
            for (int i = 0; i < per_client; ++i) {
                const std::string text = R"({"command":"GetTreadmillState","refId":")" + std::to_string(i) + "\"}";
                const auto sent = std::chrono::steady_clock::now();
                ws.write(asio::buffer(text));
                buffer.clear();
                ws.read(buffer);
                const auto took = std::chrono::steady_clock::now() - sent;
                if (beast::buffers_to_string(buffer.data()) != text) fail("wrong answer");
                mine.push_back(std::chrono::duration<double, std::micro>(took).count());
            }
        });
    }
    while (connected.load() < clients) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const char ready = 'r';
    write_all(to_server, &ready, 1);
    go_promise.set_value();
    for (auto& thread : threads) thread.join();
    for (const auto& mine : times) write_all(to_server, mine.data(), mine.size() * sizeof(double));
    return connections;
}

// The child: one round per port the server side names (0 ends), then waits for the server side
// to end before it closes anything.
[[noreturn]] void run_clients(int from_server, int to_server, int clients, int per_client) {
    std::vector<std::vector<std::unique_ptr<Connection>>> kept;
    for (;;) {
        std::uint16_t port = 0;
        read_all(from_server, &port, sizeof port);
        if (port == 0) break;
        kept.push_back(client_round(to_server, port, clients, per_client));
    }
    char end = 0;
    (void)::read(from_server, &end, 1);
    std::_Exit(0);
}

// The floor: a bare Beast echo server, one coroutine per connection.
asio::awaitable<void> echo_session(tcp::socket socket) {
    websocket::stream<tcp::socket> ws(std::move(socket));
    auto [accept_error] = co_await ws.async_accept(asio::as_tuple(asio::use_awaitable));
    if (accept_error) co_return;
    beast::flat_buffer buffer;
    for (;;) {
        auto [read_error, size] = co_await ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
        if (read_error) co_return;
        ws.text(ws.got_text());
        auto [write_error, written] = co_await ws.async_write(buffer.data(), asio::as_tuple(asio::use_awaitable));
        if (write_error) co_return;
        buffer.consume(buffer.size());
    }
}

asio::awaitable<void> echo_listen(tcp::acceptor& acceptor) {
    for (;;) {
        auto [error, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
        if (error) co_return;
        // Each session on a strand of its own, as the API's client tasks are.
        auto strand = asio::make_strand(acceptor.get_executor());
        asio::co_spawn(strand, echo_session(std::move(socket)), asio::detached);
    }
}

// Context switches of every thread of this process: each is a thread that went to sleep.
double context_switches() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_nvcsw + usage.ru_nivcsw);
}

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& tv) {
        return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
    const int per_client = argc > 1 ? std::atoi(argv[1]) : 100;
    const int clients = argc > 2 ? std::atoi(argv[2]) : 100;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
    if (per_client <= 0 || clients <= 0 || rounds <= 0)
        fail("usage: bench_ws_round_trip [messages_per_client] [clients] [rounds]");

    // The clients' process is forked before this one starts any thread.
    int to_child[2];
    int to_parent[2];
    if (pipe(to_child) != 0 || pipe(to_parent) != 0) fail("pipe failed");
    const pid_t child = fork();
    if (child < 0) fail("fork failed");
    if (child == 0) {
        close(to_child[1]);
        close(to_parent[0]);
        run_clients(to_child[0], to_parent[1], clients, per_client);
    }
    // Each side keeps only its own ends, so that either sees the other's end as end of file.
    close(to_child[0]);
    close(to_parent[1]);

    core::log::init_stderr_only(core::log::Level::Warn);
    auto ui = std::make_shared<EchoingUi>();
    core::mount_event_registry(quelmo::app::build_event_registry());
    core::global_app_handle().set(ui);
    std::promise<bool> started;
    quelmo::app::dispatcher().dispatch("ws_start_server", Json{{"port", 0}},
                                       [&started](bool resolved, const Json&) { started.set_value(resolved); });
    if (!started.get_future().get()) fail("the server did not start");
    const std::uint16_t port = ui->port.load();

    asio::io_context echo_io;
    tcp::acceptor acceptor(echo_io, {asio::ip::address_v4::loopback(), 0});
    asio::co_spawn(echo_io, echo_listen(acceptor), asio::detached);
    const unsigned echo_threads = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < echo_threads; ++i) std::thread([&echo_io] { echo_io.run(); }).detach();

    const std::size_t total = static_cast<std::size_t>(clients) * static_cast<std::size_t>(per_client);
    struct Rounds {
        std::vector<double> times;
        double wall = 0;
        double cpu = 0;
        double switches = 0;
    };
    auto round = [&](std::uint16_t to, Rounds& into) {
        write_all(to_child[1], &to, sizeof to);
        char ready = 0;
        read_all(to_parent[0], &ready, 1);
        const double cpu_before = cpu_seconds();
        const double switches_before = context_switches();
        const auto wall_before = std::chrono::steady_clock::now();
        const std::size_t had = into.times.size();
        into.times.resize(had + total);
        read_all(to_parent[0], into.times.data() + had, total * sizeof(double));
        into.cpu += cpu_seconds() - cpu_before;
        into.switches += context_switches() - switches_before;
        into.wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
    };
    // The two servers take turns, so that a change in the machine's load meets both alike.
    Rounds api;
    Rounds echo;
    for (int r = 0; r < rounds; ++r) {
        round(r % 2 == 0 ? port : acceptor.local_endpoint().port(), r % 2 == 0 ? api : echo);
        round(r % 2 == 0 ? acceptor.local_endpoint().port() : port, r % 2 == 0 ? echo : api);
    }
    const std::uint16_t end = 0;
    write_all(to_child[1], &end, sizeof end);

    const auto api_spread = quelmo::test::bench::spread(api.times);
    const auto echo_spread = quelmo::test::bench::spread(echo.times);
    std::printf("WebSocket round trip, %d clients, %d messages each, one in flight per client, %d rounds per server\n",
                clients, per_client, rounds);
    std::printf("%-12s %10s %10s %10s %10s %20s %18s\n", "server", "wall_s", "median_us", "p99_us", "max_us",
                "cpu_ms_per_1000", "switches_per_msg");
    const double messages = static_cast<double>(total) * rounds;
    auto line = [&](const char* name, const Rounds& r, const quelmo::test::bench::Spread& s) {
        std::printf("%-12s %10.2f %10.1f %10.1f %10.1f %20.2f %18.2f\n", name, r.wall, s.median, s.p99, s.max,
                    r.cpu * 1000.0 * 1000.0 / messages, r.switches / messages);
    };
    line("api", api, api_spread);
    line("bare_echo", echo, echo_spread);
    const double ratio = echo_spread.p99 > 0 ? api_spread.p99 / echo_spread.p99 : 0.0;
    std::printf("p99_ratio %.2f\n", ratio);
    quelmo::test::bench::print_target("round_trip_p99", api_spread.p99 / 1000.0, 5.0, "ms");
    quelmo::test::bench::print_target("round_trip_p99_vs_bare_echo", ratio, 2.0, "x");
    std::fflush(stdout);
    std::_Exit(0);
}
