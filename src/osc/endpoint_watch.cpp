/*
 * Polls the OSCQuery client every watch interval for VRChat's OSC and OSCQuery addresses and keeps
 * the last seen ones, each under its own lock. A change is logged, sent to the UI and stored; the
 * OSC text is also parsed once for the senders, and a newly known OSCQuery address wakes anyone
 * waiting through a one-slot channel. The getters read only these stored copies.
 */
#include "osc/endpoint_watch.hpp"

#include "core/async_mutex.hpp"
#include "core/channel.hpp"
#include "core/events.hpp"
#include "core/json_forms.hpp"
#include "core/log.hpp"
#include "lullmerevr_oscquery/client.hpp"
#include "osc/events.hpp"
#include "osc/send.hpp"

namespace quelmo::osc {
namespace {

constexpr std::string_view kTarget = "quelmo_lib::osc";

// The OSC endpoint as text (events, getter) and parsed (the sends), changed together.
struct OscEndpoint {
    std::optional<std::string> text;
    // None when the text is none or parse_ipv4_endpoint gives none for it.
    std::optional<Endpoint> parsed;
};
core::Guarded<OscEndpoint>& vrchat_osc() {
    static core::Guarded<OscEndpoint> value;
    return value;
}
core::Guarded<std::optional<std::string>>& vrchat_oscquery() {
    static core::Guarded<std::optional<std::string>> value;
    return value;
}
// Told of each address found, so a task that waits for one needs no timer of its own.
core::Channel<bool>& oscquery_found() {
    static core::Channel<bool> channel(1);
    return channel;
}
core::Task<bool> oscquery_address_known() { co_return (co_await vrchat_oscquery().load()).has_value(); }

// Logs and sends a change of one address; false when it did not change.
template <class Event>
bool changed(std::optional<std::string>& stored, const std::optional<std::string>& next, std::string_view label) {
    // Both none or the same text counts as no change: no log line, no event, and no fresh parse.
    if (stored == next) return false;
    core::log::info(kTarget, "[Core] VRChat {} address: {}", label,
                    core::debug_optional(next, [](const std::string& text) { return core::debug_str(text); }));
    core::send_event(Event{next});
    // The caller holds the lock across the event and the store, so events leave in the order the
    // values are stored.
    stored = next;
    return true;
}

core::Task<void> follow_osc(const std::optional<std::string>& next) {
    auto stored = co_await vrchat_osc().lock();
    if (changed<VRChatOSCAddressUpdatedEvent>(stored->text, next, "OSC"))
        stored->parsed = next ? core::parse_ipv4_endpoint(*next) : std::nullopt;
}

core::Task<void> follow_oscquery(const std::optional<std::string>& next) {
    auto stored = co_await vrchat_oscquery().lock();
    // Only a change to a known address wakes waiters; losing the address wakes nobody.
    if (changed<VRChatOSCQueryAddressUpdatedEvent>(*stored, next, "OSCQuery") && next)
        (void)oscquery_found().try_send(true);  // a wake already waiting is enough
}

}  // namespace

core::Task<void> vrchat_address_watch_task() {
    for (;;) {
        co_await core::sleep_for(endpoint_watch_interval.get());
        // Both are fetched before either is stored, and each follow locks on its own, so a reader
        // may briefly see a new OSC address beside the old OSCQuery one.
        const auto osc = co_await lullmerevr_oscquery::oscquery_vrchat_osc_address();
        const auto oscquery = co_await lullmerevr_oscquery::oscquery_vrchat_oscquery_address();
        co_await follow_osc(osc);
        co_await follow_oscquery(oscquery);
    }
}

core::Task<std::optional<std::string>> get_vrchat_oscquery_address() { return vrchat_oscquery().load(); }

core::Task<void> wait_for_vrchat_oscquery_address() {
    co_await core::wait_until(oscquery_address_known, oscquery_found());
}
core::Task<std::optional<std::string>> vrchat_osc_address() {
    auto stored = co_await vrchat_osc().lock();
    co_return stored->text;
}

core::Task<std::optional<Endpoint>> vrchat_osc_endpoint() {
    auto stored = co_await vrchat_osc().lock();
    co_return stored->parsed;
}

}  // namespace quelmo::osc
