// The input loop while walking: VRChat's OSC address comes from the fake mDNS helper, the pairs
// go as OSC datagrams to a UDP socket of this program on 127.0.0.1, and the speed changes every
// 100 ms. Prints how late the loop's cycles start against their 16 ms grid (median, p99, max)
// and the CPU time of the whole process per minute of walking (the receiving socket included).
//
//   build-*/bench/bench_input_loop [seconds]
#include "game_input/input_loop.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

#include "app/modules.hpp"
#include "core/runtime.hpp"
#include "game_input/settings.hpp"
#include "osc/send.hpp"
#include "support/recording_app.hpp"
// The benchmark links quelmo_lib only; the recording application handle is compiled in.
#include "support/recording_app.cpp"  // NOLINT(bugprone-suspicious-include)

namespace core = quelmo::core;
namespace game_input = quelmo::game_input;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

template <class T>
T run(core::Task<T> task) {
    std::promise<T> promise;
    auto future = promise.get_future();
    core::spawn([](core::Task<T> t, std::promise<T>& p) -> core::Task<void> { p.set_value(co_await std::move(t)); }(
                                                            std::move(task), promise));
    return future.get();
}

void run(core::Task<void> task) {
    std::promise<void> promise;
    auto future = promise.get_future();
    core::spawn([](core::Task<void> t, std::promise<void>& p) -> core::Task<void> {
        co_await std::move(t);
        p.set_value();
    }(std::move(task), promise));
    future.get();
}

double cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "bench_input_loop: %s\n", what);
    std::exit(1);
}

// Lateness of each cycle in microseconds, filled by the loop's observer.
constexpr std::size_t kMaxCycles = 1 << 20;
std::vector<double> g_lateness(kMaxCycles);
std::atomic<std::size_t> g_cycles{0};

void observe(Clock::time_point scheduled, Clock::time_point started) {
    const std::size_t i = g_cycles.fetch_add(1, std::memory_order_relaxed);
    if (i < kMaxCycles) g_lateness[i] = std::chrono::duration<double, std::micro>(started - scheduled).count();
}

double percentile(const std::vector<double>& sorted, double p) {
    const auto index = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(index, sorted.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;

    // The game: a UDP socket on 127.0.0.1 that counts what arrives.
    const int game = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in self{};
    self.sin_family = AF_INET;
    self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof self;
    if (::bind(game, reinterpret_cast<sockaddr*>(&self), sizeof self) != 0 ||
        ::getsockname(game, reinterpret_cast<sockaddr*>(&self), &length) != 0)
        fail("cannot bind the game's socket");
    const std::string discovery = "VRC_OSC_ADDR_DISCOVERY 127.0.0.1:" + std::to_string(ntohs(self.sin_port)) + "\\n";
    ::setenv("QUELMO_MDNS_HELPER", QUELMO_SOURCE_DIR "/tests/fixtures/fake_mdns_helper/fake_mdns_helper", 1);
    ::setenv("FAKE_MDNS_OUTPUT", discovery.c_str(), 1);
    std::atomic<long> datagrams{0};
    std::atomic<bool> receiving{true};
    std::thread receiver([&] {
        timeval limit{0, 200'000};
        ::setsockopt(game, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        char buffer[2048];
        while (receiving.load())
            if (::recv(game, buffer, sizeof buffer, 0) > 0) datagrams.fetch_add(1);
    });

    quelmo::test::RecordingApp::installed();
    const quelmo::core::Module* osc = nullptr;
    for (const auto& module : quelmo::app::modules())
        if (module.name == "osc") osc = &module;
    if (osc == nullptr || !osc->start) fail("no OSC module");
    run(osc->start());
    const auto discovering = Clock::now();
    while (!run(quelmo::osc::vrchat_osc_address())) {
        if (Clock::now() - discovering > 15s) fail("the game's address was not discovered");
        std::this_thread::sleep_for(100ms);
    }

    run(game_input::set_treadmill_max_speed(6.0f));
    run(game_input::set_treadmill_speed(1.0f));
    run(game_input::set_autowalk(true));
    game_input::set_cycle_observer(observe);
    game_input::start_input_loop();

    const double cpu_before = cpu_seconds();
    const long datagrams_before = datagrams.load();
    const auto walking = Clock::now();
    for (int step = 0; Clock::now() - walking < std::chrono::seconds(seconds); ++step) {
        run(game_input::set_treadmill_speed(1.0f + static_cast<float>(step % 40) * 0.1f));
        std::this_thread::sleep_until(walking + (step + 1) * 100ms);
    }
    const double walked = std::chrono::duration<double>(Clock::now() - walking).count();
    const double cpu = cpu_seconds() - cpu_before;
    const std::size_t cycles = std::min(g_cycles.load(), kMaxCycles);
    game_input::set_cycle_observer(nullptr);
    run(game_input::stop_input_loop());
    const long sent = datagrams.load() - datagrams_before;
    receiving = false;
    receiver.join();
    ::close(game);
    if (osc->stop) run(osc->stop());

    std::vector<double> lateness(g_lateness.begin(), g_lateness.begin() + static_cast<std::ptrdiff_t>(cycles));
    if (lateness.empty()) fail("the loop ran no cycle");
    std::sort(lateness.begin(), lateness.end());
    std::printf("input loop, %.1f s of walking, speed changing every 100 ms, OSC to 127.0.0.1\n", walked);
    std::printf("cycles %zu (%.1f per s), datagrams %ld\n", cycles, static_cast<double>(cycles) / walked, sent);
    std::printf("lateness_us median %.1f p99 %.1f max %.1f\n", percentile(lateness, 0.5), percentile(lateness, 0.99),
                lateness.back());
    std::printf("cpu_s_per_minute %.3f (%.2f %% of one core)\n", cpu * 60.0 / walked, cpu / walked * 100.0);
    std::fflush(stdout);
    std::_Exit(0);  // the run time's threads end with the process
}
