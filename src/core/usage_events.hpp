#pragma once
// The usage-events client: named events with optional text properties are queued and posted in
// batches to the usage-events service every 60 s, on request, and at exit. No key is built into
// the program: the endpoint and key come from the environment (QUELMO_USAGE_ENDPOINT,
// QUELMO_USAGE_KEY); with no endpoint set, queued events are dropped at send. Thread-safe.
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "core/json_forms.hpp"

namespace quelmo::core {

class UsageEvents {
public:
    static constexpr const char* kServiceName = "the usage-events service";
    static constexpr std::chrono::seconds kSendInterval{60};

    static UsageEvents& instance();

    /// Queues an event and returns at once.
    void record(std::string name, Json properties = nullptr);
    /// Sends everything queued and returns when the sending has ended, successfully or not.
    void send_now();
    /// Starts the background send every kSendInterval on the run time.
    void start_periodic_send();

    /// Events still queued (tests).
    std::vector<Json> queued() const;

private:
    UsageEvents();
    std::vector<Json> take();

    mutable std::mutex mutex_;
    std::vector<Json> queue_;
    std::string endpoint_;
    std::string key_;
    std::string run_id_;
};

}  // namespace quelmo::core
