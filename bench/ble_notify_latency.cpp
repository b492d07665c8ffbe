// Notification delivery through the BlueZ backend: the fake BlueZ service sends bursts of
// notifications stamped with CLOCK_MONOTONIC right before each signal; a task of the run time
// reads them from the subscription stream, as a driver does, and takes the time at once.
// Prints the median and 99th percentile of the delay over 1,000 notifications, and the CPU time
// this process spent per 1,000 notifications.
//
//   build-*/bench/bench_ble_notify_latency [runs] [interval_us]
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

#include "core/runtime.hpp"
#include "core/timeout.hpp"
#include "platform/ble/ble.hpp"
#include "support/fake_bluez.hpp"
#include "support/run.hpp"

namespace ble = quelmo::ble;
namespace core = quelmo::core;
using namespace std::chrono_literals;
using quelmo::test::run;

namespace {

constexpr std::uint32_t kCount = 1000;

double cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::int64_t stamp_of(const ble::Bytes& value) {
    std::uint64_t ns = 0;
    for (int i = 0; i < 8; ++i) ns |= static_cast<std::uint64_t>(value[4 + i]) << (8 * i);
    return static_cast<std::int64_t>(ns);
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "bench_ble_notify_latency: %s\n", what);
    std::exit(1);
}

/// Receives `count` notifications; the delay of each in microseconds.
core::Task<std::vector<double>> receive(ble::Stream<ble::Bytes>& stream, std::uint32_t count) {
    std::vector<double> delays;
    delays.reserve(count);
    while (delays.size() < count) {
        auto value = co_await core::with_timeout(stream.next(), 5s);
        if (!value || !*value) break;
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() - stamp_of(**value);
        delays.push_back(static_cast<double>(ns) / 1000.0);
    }
    co_return delays;
}

double percentile(std::vector<double> sorted, double p) {
    const auto index = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(index, sorted.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 3;
    const std::uint32_t interval_us = argc > 2 ? static_cast<std::uint32_t>(std::atoi(argv[2])) : 1000;

    quelmo::test::FakeBluez fake;
    auto adapter = run(ble::default_adapter());
    if (!adapter) fail("no adapter");
    auto scan = run(adapter->scan({ble::Uuid::from_u16(0xFE00)}));
    if (!scan) fail("scan failed");
    auto seen = run(core::with_timeout((*scan)->next(), 5s));
    if (!seen || !*seen) fail("WalkingPad not found");
    scan->reset();
    auto device = (*seen)->device;
    adapter->connect(device);
    if (!run(device->discover_services_uncached())) {
        // Connect is asynchronous; discovery waits for resolution once connected.
        std::this_thread::sleep_for(300ms);
        if (!run(device->discover_services_uncached())) fail("services not resolved");
    }
    std::shared_ptr<ble::Characteristic> status;
    auto services = run(device->services());
    if (!services) fail("no services");
    for (const auto& s : *services) {
        if (s->uuid() != ble::Uuid::from_u16(0xFE00)) continue;
        auto characteristics = run(s->characteristics());
        if (!characteristics) fail("no characteristics");
        for (const auto& c : *characteristics) {
            if (c->uuid() == ble::Uuid::from_u16(0xFE01)) status = c;
        }
    }
    if (!status) fail("no 0xFE01");
    auto stream = run(status->subscribe(ble::Repeats::Kept));
    if (!stream) fail("subscribe failed");

    std::printf("notification delivery, BlueZ backend, %u notifications per run, one every %u us\n", kCount,
                interval_us);
    std::printf("%-6s %12s %12s %12s %18s\n", "run", "median_us", "p99_us", "max_us", "cpu_ms_per_1000");
    // One warm-up run that is not reported.
    for (int r = -1; r < runs; ++r) {
        const double cpu_before = cpu_seconds();
        std::promise<std::vector<double>> received;
        auto delays_future = received.get_future();
        core::spawn([](ble::Stream<ble::Bytes>& s, std::promise<std::vector<double>>& out) -> core::Task<void> {
            out.set_value(co_await receive(s, kCount));
        }(**stream, received));
        const auto sent = fake.emit_burst("walkingpad", "fe01", kCount, interval_us);
        auto delays = delays_future.get();
        const double cpu = cpu_seconds() - cpu_before;
        if (sent != kCount || delays.size() != kCount) fail("notifications were lost");
        if (r < 0) continue;
        std::sort(delays.begin(), delays.end());
        std::printf("%-6d %12.1f %12.1f %12.1f %18.2f\n", r + 1, percentile(delays, 0.5), percentile(delays, 0.99),
                    delays.back(), cpu * 1000.0 * 1000.0 / kCount);
    }
    return 0;
}
