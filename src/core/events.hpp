#pragma once
// UI events. An event is a struct whose name ends in "Event" and which gives its JSON payload;
// its wire name is the kebab-case form of that type name, derived at compile time, so the name
// is written once:
//
//   struct FooUpdatedEvent {
//       bool connected;
//       core::Json payload() const { return connected; }
//   };
//   core::send_event(FooUpdatedEvent{true});   // "foo-updated-event"
//
// Modules send through `send_event` only and list their events in their module descriptor.
#include <string_view>
#include <vector>

#include "core/json_forms.hpp"
#include "core/naming.hpp"

namespace quelmo::core {

template <class E>
concept UiEvent = type_name<E>()
.ends_with("Event") && requires(const E& event) {
    { event.payload() } -> std::convertible_to<Json>;
};

/// The wire name of an event type.
template <UiEvent E>
constexpr std::string_view wire_name() {
    return kWireNameOf<E>.view();
}

/// The wire names of a module's events, in declaration order.
template <UiEvent... Es>
std::vector<std::string_view> event_names() {
    return {wire_name<Es>()...};
}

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
    send_event_json(wire_name<E>(), event.payload());
}

}  // namespace quelmo::core
