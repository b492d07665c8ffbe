#include "core/naming.hpp"

#include <gtest/gtest.h>

using quelmo::core::kebab_case;

// The wire names the web UI listens for, derived from the event type names.
TEST(EventNaming, WireNamesDeriveFromTypeNames) {
    static_assert(kebab_case("VRChatOSCQueryAddressUpdatedEvent").view() == "vr-chat-osc-query-address-updated-event");
    const std::pair<std::string_view, std::string_view> cases[] = {
        {kebab_case("FtmsDeviceConnectionStatusUpdatedEvent").view(), "ftms-device-connection-status-updated-event"},
        {kebab_case("FtmsDeviceStateUpdatedEvent").view(), "ftms-device-state-updated-event"},
        {kebab_case("FtmsDeviceMachineFeaturesUpdatedEvent").view(), "ftms-device-machine-features-updated-event"},
        {kebab_case("FtmsDeviceTargetSettingFeaturesUpdatedEvent").view(), "ftms-device-target-setting-features-updated-event"},
        {kebab_case("FtmsDeviceSupportedSpeedRangeUpdatedEvent").view(), "ftms-device-supported-speed-range-updated-event"},
        {kebab_case("WalkingPadDeviceConnectionStatusUpdatedEvent").view(), "walking-pad-device-connection-status-updated-event"},
        {kebab_case("WalkingPadStatusUpdatedEvent").view(), "walking-pad-status-updated-event"},
        {kebab_case("WalkingPadDeviceSupportedSpeedRangeUpdatedEvent").view(), "walking-pad-device-supported-speed-range-updated-event"},
        {kebab_case("VRChatOSCAddressUpdatedEvent").view(), "vr-chat-osc-address-updated-event"},
        {kebab_case("VRChatOSCQueryAddressUpdatedEvent").view(), "vr-chat-osc-query-address-updated-event"},
        {kebab_case("OSCMessageReceivedEvent").view(), "osc-message-received-event"},
        {kebab_case("OpenVRStatusUpdatedEvent").view(), "open-vr-status-updated-event"},
        {kebab_case("WebSocketReceivedMessageEvent").view(), "web-socket-received-message-event"},
        {kebab_case("WebSocketClientConnectedEvent").view(), "web-socket-client-connected-event"},
        {kebab_case("WebSocketClientDisconnectedEvent").view(), "web-socket-client-disconnected-event"},
        {kebab_case("WebSocketServerStatusUpdatedEvent").view(), "web-socket-server-status-updated-event"},
        {kebab_case("WebSocketServerPortUpdatedEvent").view(), "web-socket-server-port-updated-event"},
    };
    for (auto [derived, expected] : cases) EXPECT_EQ(derived, expected);
}
