#pragma once
// The usage-events client: named events with optional text properties are queued and posted in
// batches to the usage-events service every 60 s, on request, and at exit. No key is built into
// the program: the process-wide client takes the endpoint and key from the environment
// (QUELMO_USAGE_ENDPOINT, QUELMO_USAGE_KEY); with no endpoint set, queued events are dropped at
// send. Sends go through platform/http on the run time and never block a worker; only the
// exit's send blocks its caller, for a bounded time. A failed send is logged at Debug and its
// batch dropped. Thread-safe.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json_forms.hpp"
#include "core/runtime.hpp"
#include "core/task_group.hpp"
#include "core/tunable.hpp"

namespace quelmo::platform {

/// How often the background send runs.
inline core::Tunable<std::chrono::milliseconds> usage_send_interval{std::chrono::seconds(60)};
/// How long one send may take, connecting included; also bounds the exit's wait.
inline core::Tunable<std::chrono::milliseconds> usage_send_limit{std::chrono::seconds(10)};

class UsageEvents {
public:
    /// The process-wide client, configured from the environment on first use.
    static UsageEvents& instance();
    /// Records "native_panic" with the report text in the process-wide client (the recorder
    /// that panic reporting is installed with).
    static void record_panic(const std::string& report);

    /// A client posting to `endpoint` (empty: events are dropped) with `key` as its bearer key
    /// (empty: no Authorization header).
    UsageEvents(std::string endpoint, std::string key);
    UsageEvents(const UsageEvents&) = delete;
    UsageEvents& operator=(const UsageEvents&) = delete;

    /// Queues an event and returns at once.
    void record(std::string name, core::Json properties = nullptr);
    /// Sends everything queued; ends when the sending has ended, successfully or not.
    core::Task<void> send();
    /// Sends everything queued and blocks the calling thread until this send and any send
    /// still in flight have ended, within the send limit. For the exit path only (the run time
    /// must still run), never on a run-time worker.
    void send_now();
    /// Starts the background send every `usage_send_interval` on the run time.
    void start_periodic_send();
    /// Ends the background send; a send in flight is abandoned and its batch dropped.
    core::Task<void> stop_periodic_send();

    /// Events still queued (tests).
    std::vector<core::Json> queued() const;

private:
    /// Takes the queue and makes the request body of the batch, or nothing to send.
    std::optional<std::string> take_batch();
    core::Task<void> post(std::string body);
    core::Task<void> send_periodically();
    void in_flight_changed(int delta);

    mutable std::mutex mutex_;
    std::condition_variable idle_;
    std::vector<core::Json> queue_;
    int in_flight_ = 0;
    const std::string endpoint_;
    const std::string key_;
    const std::string run_id_;
    core::TaskGroup periodic_;
};

}  // namespace quelmo::platform
