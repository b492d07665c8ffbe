/*
 * Checks kebab_case, which turns event type names into the lower-case, dash-separated names used
 * on the wire. The static_assert shows it runs at compile time. The table checks it at run time,
 * copying each view into a string before the temporary result is destroyed.
 */
#include "core/naming.hpp"

#include <gtest/gtest.h>

using quelmo::core::kebab_case;

// The wire names the web UI listens for, derived from the event type names.
TEST(EventNaming, WireNamesDeriveFromTypeNames) {
    // A run of capitals ends before its last capital when a lower-case letter follows. VRChat
    // gives vr-chat, and OSCQuery gives osc-query, the Q starting the next word.
    static_assert(kebab_case("VRChatOSCQueryAddressUpdatedEvent").view() == "vr-chat-osc-query-address-updated-event");
    // The names cover acronyms at the end of a word, as in OpenVR giving open-vr, and at the
    // start, as in OSCMessage giving osc-message.
    const std::pair<std::string, std::string_view> cases[] = {
        {std::string(kebab_case("FtmsDeviceConnectionStatusUpdatedEvent").view()), "ftms-device-connection-status-updated-event"},
        {std::string(kebab_case("FtmsDeviceStateUpdatedEvent").view()), "ftms-device-state-updated-event"},
        {std::string(kebab_case("FtmsDeviceMachineFeaturesUpdatedEvent").view()), "ftms-device-machine-features-updated-event"},
        {std::string(kebab_case("FtmsDeviceTargetSettingFeaturesUpdatedEvent").view()), "ftms-device-target-setting-features-updated-event"},
        {std::string(kebab_case("FtmsDeviceSupportedSpeedRangeUpdatedEvent").view()), "ftms-device-supported-speed-range-updated-event"},
        {std::string(kebab_case("WalkingPadDeviceConnectionStatusUpdatedEvent").view()), "walking-pad-device-connection-status-updated-event"},
        {std::string(kebab_case("WalkingPadStatusUpdatedEvent").view()), "walking-pad-status-updated-event"},
        {std::string(kebab_case("WalkingPadDeviceSupportedSpeedRangeUpdatedEvent").view()), "walking-pad-device-supported-speed-range-updated-event"},
        {std::string(kebab_case("VRChatOSCAddressUpdatedEvent").view()), "vr-chat-osc-address-updated-event"},
        {std::string(kebab_case("VRChatOSCQueryAddressUpdatedEvent").view()), "vr-chat-osc-query-address-updated-event"},
        {std::string(kebab_case("OSCMessageReceivedEvent").view()), "osc-message-received-event"},
        {std::string(kebab_case("OpenVRStatusUpdatedEvent").view()), "open-vr-status-updated-event"},
        {std::string(kebab_case("WebSocketReceivedMessageEvent").view()), "web-socket-received-message-event"},
        {std::string(kebab_case("WebSocketClientConnectedEvent").view()), "web-socket-client-connected-event"},
        {std::string(kebab_case("WebSocketClientDisconnectedEvent").view()), "web-socket-client-disconnected-event"},
        {std::string(kebab_case("WebSocketServerStatusUpdatedEvent").view()), "web-socket-server-status-updated-event"},
        {std::string(kebab_case("WebSocketServerPortUpdatedEvent").view()), "web-socket-server-port-updated-event"},
    };
    // Each pair holds the derived name and the name expected on the wire.
    for (auto [derived, expected] : cases) EXPECT_EQ(derived, expected);
}
