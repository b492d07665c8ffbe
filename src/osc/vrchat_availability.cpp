#include "osc/vrchat_availability.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/async_mutex.hpp"
#include "core/channel.hpp"
#include "core/events.hpp"
#include "core/net_text.hpp"
#include "osc/endpoint_watch.hpp"
#include "osc/events.hpp"
#include "platform/http/client.hpp"

namespace quelmo::osc {
namespace {

core::Guarded<bool>& available() {
    static core::Guarded<bool> value(false);
    return value;
}
// Told of each change to "answers", so a task that waits for VRChat needs no timer of its own.
core::Channel<bool>& answering() {
    static core::Channel<bool> channel(1);
    return channel;
}

// The host information is a small JSON object; a larger body is not read to its end.
constexpr std::uint64_t kMaxHostInfoBytes = 64 * 1024;

// One probe of "http://<address>/?HOST_INFO": true exactly when a success status other than 204
// comes in time (204 carries no host information: an OSCQuery server answers it for what it does
// not know). The body is read to its end and dropped: an exchange left whole keeps its
// connection open for the next probe, where a new connection every second cost more than the
// exchange itself.
core::Task<bool> probe(const std::optional<std::string>& address) {
    if (!address) co_return false;
    // As the UI's own requests: the loopback address only.
    const auto endpoint = core::parse_ipv4_endpoint(*address);
    if (!endpoint || endpoint->address != std::array<std::uint8_t, 4>{127, 0, 0, 1}) co_return false;
    platform::http::Request request;
    request.url = "http://" + *address + "/?HOST_INFO";
    request.connect_timeout = availability_probe_limit.get();
    request.total_timeout = availability_probe_limit.get();
    request.direct = true;
    request.max_body_bytes = kMaxHostInfoBytes;
    const std::shared_ptr<platform::http::Exchange> exchange = platform::http::Exchange::start(std::move(request));
    const auto head = co_await exchange->head();
    if (!head) co_return false;
    for (;;) {
        const auto part = co_await exchange->read();
        if (!part || part->empty()) break;  // a broken body leaves the answer to the status
    }
    co_return head->status >= 200 && head->status < 300 && head->status != 204;
}

// Stores the answer; a change is sent to the UI, under the lock so the events keep the order
// of the answers.
core::Task<void> store(bool answer) {
    auto stored = co_await available().lock();
    if (*stored == answer) co_return;
    *stored = answer;
    core::send_event(VRChatOSCAvailableUpdatedEvent{answer});
    if (answer) (void)answering().try_send(true);  // a wake already waiting is enough
}

}  // namespace

core::Task<void> vrchat_availability_task() {
    for (;;) {
        co_await core::sleep_for(availability_probe_interval.get());
        const std::optional<std::string> address = co_await get_vrchat_oscquery_address();
        co_await store(co_await probe(address));
        if (!address) co_await wait_for_vrchat_oscquery_address();
    }
}

core::Task<bool> get_vrchat_osc_available() { co_return co_await available().load(); }

core::Task<void> wait_for_vrchat_osc_available() { co_await core::wait_until(get_vrchat_osc_available, answering()); }

}  // namespace quelmo::osc
