// The input loop while walking: VRChat's OSC address comes from the fake mDNS helper, the pairs
// go as OSC datagrams to a UDP socket of this program on 127.0.0.1, and the speed changes every
// 100 ms. Beside it, in the same run, a bare clock_nanosleep(TIMER_ABSTIME) loop on a 16 ms grid
// of its own (half a period apart, so the two never wake together) shows what the machine
// allows. Prints how late both loops' cycles start (median, p99, max) and the ratio of their
// p99; the CPU time of the app per minute of walking and per minute idle (autowalk off, OSC
// server started), and the wake-ups of the app's threads per second in each phase; the CPU time
// of the loop's own thread beside the reference loop's; how soon a change after a quiet second
// starts its cycle, and how far apart cycles start while the speed changes every 4 ms; and the
// targets. The game's receiving
// thread, the reference loop and the thread that drives the run (the UI's stand-in) are not
// counted as the app's.
//
//   build-*/bench/bench_input_loop [walk_seconds] [idle_seconds]
#include "game_input/input_loop.hpp"

#include <dirent.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/modules.hpp"
#include "core/runtime.hpp"
#include "game_input/settings.hpp"
#include "osc/send.hpp"
#include "osc/server.hpp"
#include "support/bench_figures.hpp"
#include "support/recording_app.hpp"
#include "support/run.hpp"

namespace core = quelmo::core;
namespace game_input = quelmo::game_input;
using quelmo::test::run;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace bench = quelmo::test::bench;

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "bench_input_loop: %s\n", what);
    std::exit(1);
}

// Lateness of each cycle in microseconds, filled by the loop's observer.
constexpr std::size_t kMaxCycles = 1 << 20;
std::vector<double> g_lateness(kMaxCycles);
std::atomic<std::size_t> g_cycles{0};

// Each cycle's scheduled and real start while the changes come one at a time, then in a burst.
std::vector<std::pair<Clock::time_point, Clock::time_point>> g_starts(kMaxCycles);
std::atomic<std::size_t> g_start_count{0};

// The loop's thread is the one writer: each start is stored before the count that shows it.
void observe_starts(Clock::time_point scheduled, Clock::time_point started) {
    const std::size_t i = g_start_count.load(std::memory_order_relaxed);
    if (i >= kMaxCycles) return;
    g_starts[i] = {scheduled, started};
    g_start_count.store(i + 1, std::memory_order_release);
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The loop's own thread, as its first cycle found it.
std::atomic<bool> g_loop_thread_known{false};
clockid_t g_loop_thread_clock{};

void observe(Clock::time_point scheduled, Clock::time_point started) {
    if (!g_loop_thread_known.load(std::memory_order_relaxed)) {
        pthread_getcpuclockid(pthread_self(), &g_loop_thread_clock);
        g_loop_thread_known.store(true);
    }
    const std::size_t i = g_cycles.fetch_add(1, std::memory_order_relaxed);
    if (i < kMaxCycles) g_lateness[i] = std::chrono::duration<double, std::micro>(started - scheduled).count();
}

// Threads that are not the app's: their CPU time and wake-ups are taken out of the app's.
struct Outsider {
    pid_t tid = 0;
    clockid_t clock{};
    double cpu() const { return bench::thread_cpu_seconds(clock); }
};

Outsider this_thread_outsider() {
    Outsider outsider;
    outsider.tid = static_cast<pid_t>(::syscall(SYS_gettid));
    pthread_getcpuclockid(pthread_self(), &outsider.clock);
    return outsider;
}

// Context switches of the process's threads, without the outsiders: each is a wake-up.
long app_wakeups(const std::set<pid_t>& outsiders) {
    long total = 0;
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) return 0;
    while (const dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        if (outsiders.count(static_cast<pid_t>(std::atol(entry->d_name))) != 0) continue;
        std::ifstream status(std::string("/proc/self/task/") + entry->d_name + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.starts_with("voluntary_ctxt_switches:") || line.starts_with("nonvoluntary_ctxt_switches:"))
                total += std::atol(line.c_str() + line.find(':') + 1);
        }
    }
    ::closedir(tasks);
    return total;
}

// CPU nanoseconds (schedstat) and context switches of each of the process's threads.
struct ThreadFigures {
    std::string name;
    double cpu_ns = 0;
    long switches = 0;
};
std::map<pid_t, ThreadFigures> thread_figures() {
    std::map<pid_t, ThreadFigures> figures;
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) return figures;
    while (const dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        const std::string dir = std::string("/proc/self/task/") + entry->d_name;
        ThreadFigures& f = figures[static_cast<pid_t>(std::atol(entry->d_name))];
        std::ifstream(dir + "/comm") >> f.name;
        std::ifstream(dir + "/schedstat") >> f.cpu_ns;
        std::ifstream status(dir + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.starts_with("voluntary_ctxt_switches:") || line.starts_with("nonvoluntary_ctxt_switches:"))
                f.switches += std::atol(line.c_str() + line.find(':') + 1);
    }
    ::closedir(tasks);
    return figures;
}

// The reference: a bare absolute-time sleep on a 16 ms grid, the lateness of each wake-up.
void bare_loop(const std::atomic<bool>& running, Clock::time_point first, std::vector<double>& lateness,
               Outsider& self) {
    self = this_thread_outsider();
    // steady_clock is CLOCK_MONOTONIC here, so the grid points are the same instants.
    auto scheduled = first;
    while (running.load(std::memory_order_relaxed)) {
        const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(scheduled.time_since_epoch());
        timespec at{static_cast<time_t>(since_epoch.count() / 1'000'000'000),
                    static_cast<long>(since_epoch.count() % 1'000'000'000)};
        while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {}
        lateness.push_back(std::chrono::duration<double, std::micro>(Clock::now() - scheduled).count());
        scheduled += 16ms;
        const auto now = Clock::now();
        if (now > scheduled) scheduled += ((now - scheduled) / 16ms + 1) * 16ms;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int walk_seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    const int idle_seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 15;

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
    Outsider game_thread;
    std::atomic<bool> game_ready{false};
    std::thread receiver([&] {
        game_thread = this_thread_outsider();
        game_ready = true;
        char buffer[2048];
        // Blocks until a datagram comes; the shutdown at the end wakes it with 0.
        while (::recv(game, buffer, sizeof buffer, 0) > 0) datagrams.fetch_add(1);
    });
    while (!game_ready.load()) std::this_thread::sleep_for(1ms);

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

    std::vector<double> bare_lateness;
    bare_lateness.reserve(kMaxCycles);
    std::atomic<bool> bare_running{true};
    Outsider bare_thread;
    std::thread bare(bare_loop, std::cref(bare_running), Clock::now() + 8ms, std::ref(bare_lateness),
                     std::ref(bare_thread));
    std::this_thread::sleep_for(20ms);
    while (!g_loop_thread_known.load()) std::this_thread::sleep_for(1ms);
    // This thread drives the run as the UI would (the speed every 100 ms) and sleeps between:
    // its own wake-ups are the bench's, not the app's; the commands it runs are the app's.
    const Outsider driver = this_thread_outsider();
    auto outsiders_cpu = [&] { return game_thread.cpu() + bare_thread.cpu() + driver.cpu(); };

    const auto threads_before = thread_figures();
    const double reference_cpu_before = bare_thread.cpu();
    const double loop_cpu_before = bench::thread_cpu_seconds(g_loop_thread_clock);
    const double cpu_before = bench::process_cpu_seconds() - outsiders_cpu();
    const long wakeups_before = app_wakeups({game_thread.tid, bare_thread.tid, driver.tid});
    const long datagrams_before = datagrams.load();
    const auto walking = Clock::now();
    for (int step = 0; Clock::now() - walking < std::chrono::seconds(walk_seconds); ++step) {
        run(game_input::set_treadmill_speed(1.0f + static_cast<float>(step % 40) * 0.1f));
        std::this_thread::sleep_until(walking + (step + 1) * 100ms);
    }
    const double walked = std::chrono::duration<double>(Clock::now() - walking).count();
    const double cpu_walking = bench::process_cpu_seconds() - outsiders_cpu() - cpu_before;
    const double loop_cpu = bench::thread_cpu_seconds(g_loop_thread_clock) - loop_cpu_before;
    const long wakeups_walking = app_wakeups({game_thread.tid, bare_thread.tid, driver.tid}) - wakeups_before;
    const double reference_cpu = bare_thread.cpu() - reference_cpu_before;
    const auto threads_after = thread_figures();
    const std::size_t cycles = std::min(g_cycles.load(), kMaxCycles);
    game_input::set_cycle_observer(nullptr);
    bare_running = false;
    bare.join();
    const long sent = datagrams.load() - datagrams_before;

    // A change after a quiet second goes at once: how long its cycle takes to start, five times.
    // Then the speed changes every 4 ms for 2 s (a dragged slider): cycles start 16 ms apart.
    game_input::set_cycle_observer(observe_starts);
    std::vector<double> single_ms;
    for (int round = 0; round < 5; ++round) {
        std::this_thread::sleep_for(1s);
        const std::size_t before = g_start_count.load();
        const auto changed = Clock::now();
        run(game_input::set_treadmill_speed(round % 2 == 0 ? 2.0f : 1.0f));
        // The first cycle that started after the change (an unchanged pair's resend may come first).
        std::size_t i = before;
        for (;; ++i) {
            while (i >= g_start_count.load(std::memory_order_acquire)) std::this_thread::sleep_for(100us);
            if (g_starts[i].second >= changed) break;
        }
        single_ms.push_back(ms(g_starts[i].second - changed));
    }
    std::this_thread::sleep_for(1s);
    const std::size_t burst_from = g_start_count.load();
    const auto burst = Clock::now();
    for (int step = 1; Clock::now() - burst < 2s; ++step) {
        run(game_input::set_treadmill_speed(1.0f + static_cast<float>(step % 40) * 0.1f));
        std::this_thread::sleep_until(burst + step * 4ms);
    }
    std::this_thread::sleep_for(100ms);
    game_input::set_cycle_observer(nullptr);
    const std::size_t burst_to = g_start_count.load(std::memory_order_acquire);
    std::vector<double> burst_gaps;
    double smallest_scheduled_gap = 1e9;
    for (std::size_t i = burst_from + 1; i < burst_to; ++i) {
        burst_gaps.push_back(ms(g_starts[i].second - g_starts[i - 1].second));
        smallest_scheduled_gap = std::min(smallest_scheduled_gap, ms(g_starts[i].first - g_starts[i - 1].first));
    }
    if (single_ms.empty() || burst_gaps.empty()) fail("no cycle for the changes");
    std::nth_element(single_ms.begin(), single_ms.begin() + single_ms.size() / 2, single_ms.end());
    const double single_median = single_ms[single_ms.size() / 2];
    std::nth_element(burst_gaps.begin(), burst_gaps.begin() + burst_gaps.size() / 10, burst_gaps.end());
    const double burst_p10 = burst_gaps[burst_gaps.size() / 10];

    // Idle: autowalk off, the OSC server listening, nobody sending.
    run(game_input::set_autowalk(false));
    if (!run(quelmo::osc::start_osc_server("bench"))) fail("the OSC server did not start");
    std::this_thread::sleep_for(500ms);
    const double idle_cpu_before = bench::process_cpu_seconds() - outsiders_cpu();
    const long idle_wakeups_before = app_wakeups({game_thread.tid, bare_thread.tid, driver.tid});
    const auto idling = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
    const double idled = std::chrono::duration<double>(Clock::now() - idling).count();
    const double cpu_idle = bench::process_cpu_seconds() - outsiders_cpu() - idle_cpu_before;
    const long wakeups_idle = app_wakeups({game_thread.tid, bare_thread.tid, driver.tid}) - idle_wakeups_before;

    run(game_input::stop_input_loop());
    ::shutdown(game, SHUT_RDWR);
    receiver.join();
    ::close(game);

    std::vector<double> lateness(g_lateness.begin(), g_lateness.begin() + static_cast<std::ptrdiff_t>(cycles));
    if (lateness.empty() || bare_lateness.empty()) fail("a loop ran no cycle");
    const bench::Spread loop = bench::spread(lateness);
    const bench::Spread reference = bench::spread(bare_lateness);
    std::printf("input loop, %.1f s of walking (speed changing every 100 ms, OSC to 127.0.0.1), %.1f s idle\n", walked,
                idled);
    std::printf("cycles %zu (%.1f per s), datagrams %ld\n", cycles, static_cast<double>(cycles) / walked, sent);
    std::printf("lateness_us        median %8.1f  p99 %8.1f  max %8.1f\n", loop.median, loop.p99, loop.max);
    std::printf("reference_us       median %8.1f  p99 %8.1f  max %8.1f\n", reference.median, reference.p99,
                reference.max);
    std::printf("p99_ratio %.2f\n", reference.p99 > 0 ? loop.p99 / reference.p99 : 0.0);
    std::printf("walking: cpu_s_per_minute %.3f  wakeups_per_s %.1f\n", cpu_walking * 60.0 / walked,
                static_cast<double>(wakeups_walking) / walked);
    std::printf("reference loop: cpu_s_per_minute %.3f\n", reference_cpu * 60.0 / walked);
    std::printf("input loop's thread: cpu_s_per_minute %.3f (%.2f times the reference loop's)\n",
                loop_cpu * 60.0 / walked, reference_cpu > 0 ? loop_cpu / reference_cpu : 0.0);
    for (const auto& [tid, after] : threads_after) {
        const auto before = threads_before.find(tid);
        const double cpu_ns = after.cpu_ns - (before == threads_before.end() ? 0.0 : before->second.cpu_ns);
        const long switches = after.switches - (before == threads_before.end() ? 0 : before->second.switches);
        if (switches == 0) continue;
        const char* role = tid == bare_thread.tid   ? " (reference)"
                           : tid == game_thread.tid ? " (game)"
                           : tid == driver.tid      ? " (driver)"
                                                    : "";
        std::printf("  thread %-16s%-12s cpu_s_per_minute %.3f  wakeups_per_s %.1f\n", after.name.c_str(), role,
                    cpu_ns / 1e9 * 60.0 / walked, static_cast<double>(switches) / walked);
    }
    std::printf("idle:    cpu_s_per_minute %.3f  wakeups_per_s %.1f\n", cpu_idle * 60.0 / idled,
                static_cast<double>(wakeups_idle) / idled);
    std::printf("a change after a quiet second: its cycle starts %.3f ms later (median of %zu)\n", single_median,
                single_ms.size());
    std::printf(
        "the speed every 4 ms for 2 s: %zu cycles, starts %.2f ms apart at the 10th percentile,"
        " scheduled at least %.2f ms apart\n",
        burst_to - burst_from, burst_p10, smallest_scheduled_gap);
    bench::print_target("lateness_p99", loop.p99 / 1000.0, 1.0, "ms");
    bench::print_target("lateness_p99_vs_reference", reference.p99 > 0 ? loop.p99 / reference.p99 : 0.0, 1.5, "x");
    bench::print_target("walking_cpu", cpu_walking * 60.0 / walked, 0.3, "s/min");
    bench::print_target("idle_cpu_autowalk_off", cpu_idle * 60.0 / idled, 0.05, "s/min");
    bench::print_target("single_change_start_median", single_median, 1.0, "ms");
    bench::print_floor("burst_cycle_gap_p10", burst_p10, 15.5, "ms");
    std::fflush(stdout);
    std::_Exit(0);  // the run time's threads end with the process
}
