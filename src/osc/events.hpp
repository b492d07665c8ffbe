#pragma once
#include <optional>
#include <string>

#include "core/events.hpp"
#include "osc/models.hpp"

namespace quelmo::osc {

inline core::Json optional_text(const std::optional<std::string>& text) {
    return text ? core::Json(*text) : core::Json(nullptr);
}

/// VRChat's OSC input endpoint ("ip:port"), or none.
struct VRChatOSCAddressUpdatedEvent {
    std::optional<std::string> address;
    core::Json payload() const { return optional_text(address); }
};

/// VRChat's OSCQuery HTTP endpoint ("ip:port"), or none.
struct VRChatOSCQueryAddressUpdatedEvent {
    std::optional<std::string> address;
    core::Json payload() const { return optional_text(address); }
};

/// Whether VRChat answers on its OSCQuery endpoint; sent when the answer changes.
struct VRChatOSCAvailableUpdatedEvent {
    bool available = false;
    core::Json payload() const { return available; }
};

struct OSCMessageReceivedEvent {
    OSCMessage message;
    core::Json payload() const { return message.to_json(); }
};

}  // namespace quelmo::osc
