/*
 * Fills the event registry with the wire name of each UI event type: ftms first, then walking_pad,
 * osc, openvr and ws. The order of the calls is the order of registration.
 */
#include "app/event_table.hpp"

#include "ftms/events.hpp"
#include "openvr/events.hpp"
#include "osc/events.hpp"
#include "walking_pad/events.hpp"
#include "ws/events.hpp"

namespace quelmo::app {

core::EventRegistry build_event_registry() {
    core::EventRegistry registry;
    // This is a template lambda constrained to UiEvent, and its type parameter cannot be deduced
    // from arguments. Each call therefore names it through operator() with an explicit template
    // argument. A type that does not satisfy UiEvent fails to compile.
    auto add = [&registry]<core::UiEvent E>() { registry.add(E::kWireName.view()); };
    add.operator()<ftms::FtmsDeviceConnectionStatusUpdatedEvent>();
    add.operator()<ftms::FtmsDeviceStateUpdatedEvent>();
    add.operator()<ftms::FtmsDeviceMachineFeaturesUpdatedEvent>();
    add.operator()<ftms::FtmsDeviceTargetSettingFeaturesUpdatedEvent>();
    add.operator()<ftms::FtmsDeviceSupportedSpeedRangeUpdatedEvent>();
    add.operator()<walking_pad::WalkingPadDeviceConnectionStatusUpdatedEvent>();
    add.operator()<walking_pad::WalkingPadStatusUpdatedEvent>();
    add.operator()<walking_pad::WalkingPadDeviceSupportedSpeedRangeUpdatedEvent>();
    add.operator()<osc::VRChatOSCAddressUpdatedEvent>();
    add.operator()<osc::VRChatOSCQueryAddressUpdatedEvent>();
    add.operator()<osc::OSCMessageReceivedEvent>();
    add.operator()<openvr::OpenVRStatusUpdatedEvent>();
    add.operator()<ws::WebSocketReceivedMessageEvent>();
    add.operator()<ws::WebSocketClientConnectedEvent>();
    add.operator()<ws::WebSocketClientDisconnectedEvent>();
    add.operator()<ws::WebSocketServerStatusUpdatedEvent>();
    add.operator()<ws::WebSocketServerPortUpdatedEvent>();
    return registry;
}

}  // namespace quelmo::app
