/*
 * Queues usage events under a mutex and turns the whole queue into one JSON POST body per send.
 * take_batch swaps the queue out under the lock, so events recorded during a send go to the next
 * batch. post counts itself in in_flight_ while its request runs, and send_now uses that count and
 * the idle_ condition to wait for sends already under way. The background send sleeps, then sends,
 * in a loop inside the periodic_ task group until stop_periodic_send stops it.
 */
#include "platform/usage_events/usage_events.hpp"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <cstdlib>
#include <future>

#include "core/log.hpp"
#include "platform/http/client.hpp"

namespace quelmo::platform {
namespace {

constexpr std::string_view kTarget = "quelmo_lib";
constexpr auto kStopLimit = std::chrono::seconds(1);

std::string env_or_empty(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

UsageEvents& UsageEvents::instance() {
    // Lives until the process ends: panics on any thread record into it, up to the last moment.
    static auto* events = new UsageEvents(env_or_empty("QUELMO_USAGE_ENDPOINT"), env_or_empty("QUELMO_USAGE_KEY"));
    return *events;
}

void UsageEvents::record_panic(const std::string& report) {
    instance().record("native_panic", core::Json{{"info", report}});
}

UsageEvents::UsageEvents(std::string endpoint, std::string key)
    : endpoint_(std::move(endpoint)),
      key_(std::move(key)),
      run_id_(boost::uuids::to_string(boost::uuids::random_generator()())) {}

void UsageEvents::record(std::string name, core::Json properties) {
    // The timestamp is milliseconds since the Unix epoch on the system clock, taken when the event
    // is recorded, before the lock.
    core::Json event = {{"event", std::move(name)}, {"properties", std::move(properties)}, {"timestamp", now_ms()}};
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(event));
}

std::vector<core::Json> UsageEvents::queued() const {
    std::lock_guard lock(mutex_);
    return queue_;
}

std::optional<std::string> UsageEvents::take_batch() {
    std::vector<core::Json> batch;
    {
        std::lock_guard lock(mutex_);
        // The lock is held only for the swap, never across the request; queue_ is left empty.
        batch.swap(queue_);
    }
    if (batch.empty()) return std::nullopt;
    // The batch is already out of the queue here, so with no endpoint its events are gone for
    // good.
    if (endpoint_.empty()) {
        core::log::debug(kTarget, "Usage events dropped: no usage-events endpoint is configured ({} events)",
                         batch.size());
        return std::nullopt;
    }
    const core::Json body = {{"run_id", run_id_},
                             {"app", {{"name", "Quelmo"}, {"version", QUELMO_VERSION}}},
                             {"events", core::Json(std::move(batch))}};
    return core::json_text(body);
}

void UsageEvents::in_flight_changed(int delta) {
    std::lock_guard lock(mutex_);
    in_flight_ += delta;
    // Notified under the lock when the count returns to 0, which wakes the wait at the end of
    // send_now.
    if (in_flight_ == 0) idle_.notify_all();
}

core::Task<void> UsageEvents::post(std::string body) {
    in_flight_changed(1);
    // The destructor undoes the count when the coroutine frame ends on any path, a failed request
    // or an abandoned send included.
    struct InFlight {
        UsageEvents* events;
        ~InFlight() { events->in_flight_changed(-1); }
    } in_flight{this};
    http::Request request{.method = "POST", .url = endpoint_, .body = std::move(body)};
    request.headers.push_back({"Content-Type", "application/json"});
    if (!key_.empty()) request.headers.push_back({"Authorization", "Bearer " + key_});
    request.total_timeout = usage_send_limit.get();
    // Only the status matters; the exchange ends (and its connection goes) with this task.
    const std::shared_ptr<http::Exchange> exchange = http::Exchange::start(std::move(request));
    const core::Result<http::Head> head = co_await exchange->head();
    if (!head) {
        core::log::debug(kTarget, "Sending usage events failed: {}", head.error());
    } else if (head->status < 200 || head->status >= 300) {
        core::log::debug(kTarget, "Sending usage events failed: HTTP status {}", head->status);
    }
}

core::Task<void> UsageEvents::send() {
    std::optional<std::string> body = take_batch();
    if (!body) co_return;
    auto posting = post(std::move(*body));  // named: see "co_await temporaries" in docs/architecture.md
    co_await std::move(posting);
}

void UsageEvents::send_now() {
    // One deadline bounds both waits; the wait on this send gets one second more than the wait on
    // the others.
    const auto deadline = std::chrono::steady_clock::now() + usage_send_limit.get();
    if (std::optional<std::string> body = take_batch()) {
        // The send itself runs on the run time, which outlives the modules; this thread waits.
        auto ended = std::make_shared<std::promise<void>>();
        auto sent = ended->get_future();
        // The callback ends the wait whether post finished normally or threw.
        core::spawn(post(std::move(*body)), [ended](std::exception_ptr) { ended->set_value(); });
        sent.wait_until(deadline + std::chrono::seconds(1));
    }
    // A background send already under way carries events too: let it end, within the limit.
    std::unique_lock lock(mutex_);
    // The predicate guards against spurious wakeups; at the deadline this returns even with sends
    // still in flight.
    idle_.wait_until(lock, deadline, [this] { return in_flight_ == 0; });
}

core::Task<void> UsageEvents::send_periodically() {
    for (;;) {
        // Sleeping first puts the first send one interval after the start, not at once.
        co_await core::sleep_for(usage_send_interval.get());
        co_await send();
    }
}

void UsageEvents::start_periodic_send() { periodic_.spawn(send_periodically()); }

// Whatever the stop reports is discarded.
core::Task<void> UsageEvents::stop_periodic_send() { (void)co_await periodic_.stop(kStopLimit); }

}  // namespace quelmo::platform
