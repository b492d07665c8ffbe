// Wire names the web UI listens for, derived from the event types themselves.
#include <gtest/gtest.h>

#include "core/events.hpp"
#include "openvr/events.hpp"
#include "osc/events.hpp"
#include "treadmill/ftms/events.hpp"
#include "treadmill/walking_pad/events.hpp"
#include "ws/events.hpp"

namespace {

using namespace quelmo;
using core::wire_name;

// Words break where a capital is followed by a lowercase letter, and runs of capitals stay
// together: "VRChatOSCQuery" splits into "VR", "Chat", "OSC", "Query". Because it is a
// static_assert, a wrong split fails the build rather than a test.
static_assert(core::kebab_case("VRChatOSCQueryAddressUpdatedEvent").view() ==
              "vr-chat-osc-query-address-updated-event");
// wire_name applies the same conversion to the type's own name and leaves out its namespace.
static_assert(wire_name<osc::VRChatOSCQueryAddressUpdatedEvent>() == "vr-chat-osc-query-address-updated-event");

// A struct whose name does not end in "Event" is no event: it cannot be sent.
struct NotAnEventPayload {
    core::Json payload() const { return nullptr; }
};
// Having a payload() member is not enough on its own to satisfy UiEvent.
static_assert(!core::UiEvent<NotAnEventPayload>);

TEST(EventNaming, WireNamesDeriveFromTypeNames) {
    // One pair for each event the modules send. The "OpenVRStatus" case shows a run of capitals
    // closed by the next capitalised word, giving "open", "vr", "status".
    const std::pair<std::string_view, std::string_view> cases[] = {
        {wire_name<ftms::FtmsDeviceConnectionStatusUpdatedEvent>(), "ftms-device-connection-status-updated-event"},
        {wire_name<ftms::FtmsDeviceStateUpdatedEvent>(), "ftms-device-state-updated-event"},
        {wire_name<ftms::FtmsDeviceMachineFeaturesUpdatedEvent>(), "ftms-device-machine-features-updated-event"},
        {wire_name<ftms::FtmsDeviceTargetSettingFeaturesUpdatedEvent>(),
         "ftms-device-target-setting-features-updated-event"},
        {wire_name<ftms::FtmsDeviceSupportedSpeedRangeUpdatedEvent>(),
         "ftms-device-supported-speed-range-updated-event"},
        {wire_name<walking_pad::WalkingPadDeviceConnectionStatusUpdatedEvent>(),
         "walking-pad-device-connection-status-updated-event"},
        {wire_name<walking_pad::WalkingPadStatusUpdatedEvent>(), "walking-pad-status-updated-event"},
        {wire_name<walking_pad::WalkingPadDeviceSupportedSpeedRangeUpdatedEvent>(),
         "walking-pad-device-supported-speed-range-updated-event"},
        {wire_name<osc::VRChatOSCAddressUpdatedEvent>(), "vr-chat-osc-address-updated-event"},
        {wire_name<osc::VRChatOSCQueryAddressUpdatedEvent>(), "vr-chat-osc-query-address-updated-event"},
        {wire_name<osc::OSCMessageReceivedEvent>(), "osc-message-received-event"},
        {wire_name<openvr::OpenVRStatusUpdatedEvent>(), "open-vr-status-updated-event"},
        {wire_name<ws::WebSocketReceivedMessageEvent>(), "web-socket-received-message-event"},
        {wire_name<ws::WebSocketClientConnectedEvent>(), "web-socket-client-connected-event"},
        {wire_name<ws::WebSocketClientDisconnectedEvent>(), "web-socket-client-disconnected-event"},
        {wire_name<ws::WebSocketServerStatusUpdatedEvent>(), "web-socket-server-status-updated-event"},
        {wire_name<ws::WebSocketServerPortUpdatedEvent>(), "web-socket-server-port-updated-event"},
    };
    // EXPECT_EQ rather than ASSERT_EQ, so every wrong name is reported in one run, not only the
    // first.
    for (auto [derived, expected] : cases) EXPECT_EQ(derived, expected);
}

}  // namespace
