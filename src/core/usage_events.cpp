/*
 * Queues usage events under a mutex and posts them with libcurl as one JSON batch carrying a
 * random per-run id. record stamps each event with wall-clock milliseconds; send_now drains the
 * whole queue first, so events sent, failed or dropped are not queued again, and a failure is only
 * logged at debug level. The periodic sender is a detached task that sleeps one interval before
 * each send.
 */
#include "core/usage_events.hpp"

#include <curl/curl.h>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <cstdlib>

#include "core/log.hpp"
#include "core/runtime.hpp"

namespace quelmo::core {
namespace {

constexpr std::string_view kTarget = "quelmo_lib";
constexpr long kSendTimeoutSeconds = 10;

std::string env_or_empty(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Returning the full size tells libcurl the body was consumed; nothing is kept.
size_t discard_body(char*, size_t size, size_t count, void*) { return size * count; }

// Returns an empty text on success, else a description of the failure.
std::string post_json(const std::string& endpoint, const std::string& key, const std::string& body) {
    CURL* curl = curl_easy_init();
    if (curl == nullptr) return "cannot create an HTTP client";
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    std::string auth;
    // Only a non-empty key adds a bearer Authorization header.
    if (!key.empty()) {
        auth = "Authorization: Bearer " + key;
        headers = curl_slist_append(headers, auth.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_URL, endpoint.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, kSendTimeoutSeconds);
    // Keeps libcurl from using signals for its timeout, as this runs on worker threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard_body);
    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    // status stays 0 when no response arrived; that case is caught first through the curl error
    // code.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (code != CURLE_OK) return curl_easy_strerror(code);
    if (status < 200 || status >= 300) return "HTTP status " + std::to_string(status);
    return {};
}

}  // namespace

UsageEvents& UsageEvents::instance() {
    static UsageEvents* events = new UsageEvents();  // lives until the process ends
    return *events;
}

UsageEvents::UsageEvents()
    : endpoint_(env_or_empty("QUELMO_USAGE_ENDPOINT")),
      key_(env_or_empty("QUELMO_USAGE_KEY")),
      run_id_(boost::uuids::to_string(boost::uuids::random_generator()())) {}

void UsageEvents::record(std::string name, Json properties) {
    Json event = {{"event", std::move(name)}, {"properties", std::move(properties)}, {"timestamp", now_ms()}};
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(event));
}

std::vector<Json> UsageEvents::take() {
    std::lock_guard lock(mutex_);
    // Moving the queue out under the lock lets the HTTP post run without the mutex, so record
    // never waits on the network.
    return std::exchange(queue_, {});
}

std::vector<Json> UsageEvents::queued() const {
    std::lock_guard lock(mutex_);
    return queue_;
}

void UsageEvents::send_now() {
    std::vector<Json> batch = take();
    if (batch.empty()) return;
    if (endpoint_.empty()) {
        log::debug(kTarget, "Usage events dropped: no usage-events endpoint is configured ({} events)",
                   batch.size());
        return;
    }
    Json body = {{"run_id", run_id_},
                 {"app", {{"name", "Quelmo"}, {"version", QUELMO_VERSION}}},
                 {"events", Json(std::move(batch))}};
    const std::string failure = post_json(endpoint_, key_, json_text(body));
    if (!failure.empty()) log::debug(kTarget, "Sending usage events failed: {}", failure);
}

void UsageEvents::start_periodic_send() {
    // The first send comes one interval after the start, and each send_now holds a worker thread
    // for up to the 10-second curl timeout.
    spawn([]() -> Task<void> {
        for (;;) {
            co_await sleep_for(kSendInterval);
            UsageEvents::instance().send_now();
        }
    }());
}

}  // namespace quelmo::core
