#include "osc/endpoint_watch.hpp"

#include "core/async_mutex.hpp"
#include "core/events.hpp"
#include "core/json_forms.hpp"
#include "core/log.hpp"
#include "lullmerevr_oscquery/client.hpp"
#include "osc/events.hpp"
#include "osc/send.hpp"

namespace quelmo::osc {
namespace {

constexpr std::string_view kTarget = "quelmo_lib::osc";

core::Guarded<std::optional<std::string>>& vrchat_osc() {
    static core::Guarded<std::optional<std::string>> value;
    return value;
}
core::Guarded<std::optional<std::string>>& vrchat_oscquery() {
    static core::Guarded<std::optional<std::string>> value;
    return value;
}

template <class Event>
core::Task<void> follow(core::Guarded<std::optional<std::string>>& slot, const std::optional<std::string>& next,
                        std::string_view label) {
    auto stored = co_await slot.lock();
    if (*stored == next) co_return;
    core::log::info(kTarget, "[Core] VRChat {} address: {}", label,
                    core::debug_optional(next, [](const std::string& text) { return core::debug_str(text); }));
    core::send_event(Event{next});
    *stored = next;
}

}  // namespace

core::Task<void> vrchat_address_watch_task() {
    for (;;) {
        co_await core::sleep_for(endpoint_watch_interval.get());
        const auto osc = co_await lullmerevr_oscquery::oscquery_vrchat_osc_address();
        const auto oscquery = co_await lullmerevr_oscquery::oscquery_vrchat_oscquery_address();
        co_await follow<VRChatOSCAddressUpdatedEvent>(vrchat_osc(), osc, "OSC");
        co_await follow<VRChatOSCQueryAddressUpdatedEvent>(vrchat_oscquery(), oscquery, "OSCQuery");
    }
}

core::Task<std::optional<std::string>> get_vrchat_oscquery_address() { return vrchat_oscquery().load(); }
core::Task<std::optional<std::string>> vrchat_osc_address() { return vrchat_osc().load(); }

}  // namespace quelmo::osc
