#pragma once
// UI events. An event type names itself (kTypeName), derives its wire name at compile time and
// gives its JSON payload (payload()). Modules send through `send_event` only.
//
//   struct FooUpdatedEvent {
//       static constexpr auto kWireName = core::kebab_case("FooUpdatedEvent");
//       bool connected;
//       core::Json payload() const { return connected; }
//   };
#include <string_view>
#include <vector>

#include "core/json_forms.hpp"
#include "core/naming.hpp"

namespace quelmo::core {

template <class E>
concept UiEvent = requires(const E& event) {
    { E::kWireName.view() } -> std::convertible_to<std::string_view>;
    { event.payload() } -> std::convertible_to<Json>;
};

/// The registered wire names. Filled once at start, in registration order; a name registered
/// twice is a panic.
class EventRegistry {
public:
    void add(std::string_view wire_name);
    bool contains(std::string_view wire_name) const;
    const std::vector<std::string_view>& names() const { return names_; }

private:
    std::vector<std::string_view> names_;
};

/// Makes the registry available to `send_event` (the setup step does this once).
void mount_event_registry(EventRegistry registry);

/// Sends by wire name; the typed `send_event` is the one to use.
void send_event_json(std::string_view wire_name, const Json& payload);

/// Sends one event to the UI from any thread or task. Does not wait for the UI. A delivery the
/// UI did not take is logged and the sender goes on.
template <UiEvent E>
void send_event(const E& event) {
    send_event_json(E::kWireName.view(), event.payload());
}

}  // namespace quelmo::core
