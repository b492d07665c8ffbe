// The OSC receiver under a steady stream: a thread of this program sends whitelisted OSC
// messages from 127.0.0.1 to the OSC server at a given rate for 5 s each (10,000 and 50,000 per
// second by default), each carrying its sequence number; the event sink (the UI's stand-in)
// takes the time each one arrives as an event. Prints per rate how many were lost, the
// send-to-event latency (median, p99, max) and the app's CPU time per second of sending (the
// sending thread not counted). Without rates given, it then goes on upward from 50,000 a second
// until datagrams are lost, and prints where that happened, and the targets of 10,000 a second.
//
//   build-*/bench/bench_osc_receive [rate_per_s ...]
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/modules.hpp"
#include "core/app_handle.hpp"
#include "core/events.hpp"
#include "core/log.hpp"
#include "osc/receiver.hpp"
#include "osc/server.hpp"
#include "support/bench_figures.hpp"
#include "support/run.hpp"

namespace core = quelmo::core;
namespace bench = quelmo::test::bench;
using quelmo::test::run;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kSending = 5s;
// Past the rates asked for, the rate goes up in these steps until datagrams are lost.
constexpr int kRampFrom = 50'000;
constexpr int kRampStep = 10'000;
constexpr int kRampTo = 200'000;
constexpr std::string_view kAddress = "/avatar/parameters/Bench";

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "bench_osc_receive: %s\n", what);
    std::exit(1);
}

std::int64_t ns_now() { return Clock::now().time_since_epoch().count(); }

// The send and arrival time of every message of the current rate, by sequence number.
struct Stamps {
    explicit Stamps(std::size_t count) : sent(count), arrived(count) {}
    std::vector<std::atomic<std::int64_t>> sent;
    std::vector<std::atomic<std::int64_t>> arrived;
};
std::shared_ptr<Stamps> g_stamps;
std::atomic<long> g_events{0};

// The UI: reads the sequence number from the event's one int value and takes the time.
class TimingUi final : public core::AppHandle {
public:
    std::string version() const override { return "bench"; }
    std::string emit(std::string_view name, const std::string& payload) override {
        const auto at = ns_now();
        if (name != "osc-message-received-event") return {};
        constexpr std::string_view kValue = "\"value\":\"";
        const auto found = payload.find(kValue);
        if (found == std::string::npos) return {};
        const std::size_t sequence = std::strtoul(payload.c_str() + found + kValue.size(), nullptr, 10);
        auto stamps = std::atomic_load(&g_stamps);
        if (stamps && sequence < stamps->arrived.size()) stamps->arrived[sequence].store(at);
        g_events.fetch_add(1);
        return {};
    }
    bool open_devtools(std::string_view) override { return false; }
    void request_exit(int) override {}
};

void put_u32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xff);
}

// "/avatar/parameters/Bench" ",i" and the sequence number.
std::string message(std::uint32_t sequence) {
    std::string out(kAddress);
    out.append(4 - out.size() % 4, '\0');
    out += ",i";
    out.append(2, '\0');
    put_u32(out, sequence);
    return out;
}

struct Figures {
    long sent = 0;
    long lost = 0;
    bench::Spread latency_us;
    double cpu_per_s = 0;
};

// Sends `rate` messages a second for kSending in bursts of 1 ms, then waits for stragglers.
Figures send_at(int fd, const sockaddr_in& to, int rate) {
    const auto count = static_cast<std::size_t>(rate) * static_cast<std::size_t>(kSending / 1s);
    auto stamps = std::make_shared<Stamps>(count);
    std::atomic_store(&g_stamps, stamps);
    clockid_t sender_clock{};
    pthread_getcpuclockid(pthread_self(), &sender_clock);
    const double cpu_before = bench::process_cpu_seconds() - bench::thread_cpu_seconds(sender_clock);
    const auto start = Clock::now();
    std::size_t next = 0;
    for (long ms = 0; next < count; ++ms) {
        const auto due = std::min(count, static_cast<std::size_t>((ms + 1) * rate / 1000));
        for (; next < due; ++next) {
            const std::string datagram = message(static_cast<std::uint32_t>(next));
            stamps->sent[next].store(ns_now());
            ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        }
        std::this_thread::sleep_until(start + std::chrono::milliseconds(ms + 1));
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::this_thread::sleep_for(500ms);
    const double cpu = bench::process_cpu_seconds() - bench::thread_cpu_seconds(sender_clock) - cpu_before;

    Figures figures;
    figures.sent = static_cast<long>(count);
    std::vector<double> latency;
    latency.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::int64_t arrived = stamps->arrived[i].load();
        if (arrived == 0) {
            ++figures.lost;
            continue;
        }
        latency.push_back(static_cast<double>(arrived - stamps->sent[i].load()) / 1000.0);
    }
    figures.latency_us = bench::spread(latency);
    figures.cpu_per_s = cpu / seconds;
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> rates;
    for (int i = 1; i < argc; ++i) rates.push_back(std::max(1000, std::atoi(argv[i])));
    const bool ramp = rates.empty();
    if (ramp) rates = {10'000, 50'000};

    core::log::init_stderr_only(core::log::Level::Warn);
    ::setenv("QUELMO_MDNS_HELPER", QUELMO_SOURCE_DIR "/tests/fixtures/fake_mdns_helper/fake_mdns_helper", 1);
    core::mount_event_registry(quelmo::app::build_event_registry());
    core::global_app_handle().set(std::make_shared<TimingUi>());

    const auto address = run(quelmo::osc::start_osc_server("bench"));
    if (!address) fail("the OSC server did not start");
    const auto port = static_cast<std::uint16_t>(std::stoi(address->substr(address->rfind(':') + 1)));
    const std::vector<std::string> whitelist{std::string(kAddress)};
    run(quelmo::osc::set_osc_receive_address_whitelist(whitelist));

    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    // A first message, so that nothing of the start is measured.
    const std::string warm = message(0);
    ::sendto(fd, warm.data(), warm.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    std::this_thread::sleep_for(200ms);

    std::printf("OSC receiver: whitelisted messages from 127.0.0.1 for %lld s per rate, to the event sink\n",
                static_cast<long long>(kSending / 1s));
    std::printf("%10s %10s %8s %12s %12s %12s %16s\n", "rate_per_s", "sent", "lost", "median_us", "p99_us", "max_us",
                "cpu_ms_per_s");
    auto measure = [&](int rate) {
        const Figures f = send_at(fd, to, rate);
        std::printf("%10d %10ld %8ld %12.1f %12.1f %12.1f %16.2f\n", rate, f.sent, f.lost, f.latency_us.median,
                    f.latency_us.p99, f.latency_us.max, f.cpu_per_s * 1000.0);
        std::fflush(stdout);
        return f;
    };
    std::vector<std::pair<int, Figures>> measured;
    for (const int rate : rates) measured.emplace_back(rate, measure(rate));
    // From 50,000 a second upward, until something is lost: where the receiver stops keeping up.
    int breaks_at = 0;
    if (ramp) {
        if (measured.back().second.lost > 0) breaks_at = measured.back().first;
        for (int rate = kRampFrom + kRampStep; breaks_at == 0 && rate <= kRampTo; rate += kRampStep)
            if (measure(rate).lost > 0) breaks_at = rate;
    }
    for (const auto& [rate, f] : measured) {
        if (rate != 10'000) continue;
        bench::print_target("lost_at_10000_per_s", static_cast<double>(f.lost), 0, "msgs");
        bench::print_target("latency_median_at_10000_per_s", f.latency_us.median / 1000.0, 1.0, "ms");
        bench::print_target("latency_p99_at_10000_per_s", f.latency_us.p99 / 1000.0, 5.0, "ms");
        std::printf("figure cpu_at_10000_per_s %.2f ms per s (no target)\n", f.cpu_per_s * 1000.0);
    }
    if (ramp) {
        if (breaks_at > 0) {
            std::printf("figure first_loss_at %d per s (no target; 50000 asked for)\n", breaks_at);
        } else {
            std::printf("figure first_loss_at none up to %d per s (no target; 50000 asked for)\n", kRampTo);
        }
    }
    std::fflush(stdout);
    std::_Exit(0);
}
