// send_event and the payload forms of the events whose modules define them here.
#include <gtest/gtest.h>

#include "app/modules.hpp"
#include "core/app_handle.hpp"
#include "core/events.hpp"
#include "core/panic.hpp"
#include "openvr/events.hpp"
#include "osc/events.hpp"
#include "support/recording_app.hpp"
#include "ws/events.hpp"

using quelmo::core::Json;
using quelmo::core::json_text;

namespace {

// Runs the action and returns the message of a core::Panic it throws, or "no panic" when it
// returns normally; any other exception passes through to the test.
std::string panic_text(auto&& action) {
    try {
        action();
    } catch (const quelmo::core::Panic& p) {
        return p.what();
    }
    return "no panic";
}

}  // namespace

TEST(PayloadForms, OneFieldEventsTravelBareAndRecordsAsSnakeCaseObjects) {
    using namespace quelmo;
    // A default-made address event sends JSON null, not an empty string.
    EXPECT_EQ(json_text(osc::VRChatOSCAddressUpdatedEvent{}.payload()), "null");
    EXPECT_EQ(json_text(osc::VRChatOSCQueryAddressUpdatedEvent{"192.168.1.5:9001"}.payload()), R"("192.168.1.5:9001")");
    EXPECT_EQ(
        json_text(osc::OSCMessageReceivedEvent{{"/Quelmo/Start", {{"boolean", "true"}, {"unsupported", std::nullopt}}}}
                      .payload()),
        R"({"address":"/Quelmo/Start","values":[{"kind":"boolean","value":"true"},{"kind":"unsupported","value":null}]})");
    // The status enum travels as the text of its name, here the default one.
    EXPECT_EQ(json_text(openvr::OpenVRStatusUpdatedEvent{}.payload()), R"("Inactive")");
    EXPECT_EQ(json_text(ws::WebSocketServerPortUpdatedEvent{54126}.payload()), "54126");
    EXPECT_EQ(json_text(ws::WebSocketServerStatusUpdatedEvent{ws::WebSocketServerStatus::BindingFailed}.payload()),
              R"("BindingFailed")");
    // Client events go as objects with snake_case keys even when they hold only the client id.
    EXPECT_EQ(json_text(ws::WebSocketClientConnectedEvent{"a1"}.payload()), R"({"client_id":"a1"})");
    EXPECT_EQ(json_text(ws::WebSocketReceivedMessageEvent{"a1", "hi"}.payload()),
              R"({"client_id":"a1","message":"hi"})");
}

// One process, in order: before the handle is stored, after it, and when the UI refuses.
TEST(SendEvent, BrokenInvariantsPanicAndFailedDeliveriesDoNot) {
    using namespace quelmo;
    // This runs before any handle is set, so it has to stay the first step of this test.
    EXPECT_EQ(panic_text([] { core::send_event(ws::WebSocketServerPortUpdatedEvent{1}); }),
              "send_event: Failed to get global app handle");

    auto app = std::make_shared<quelmo::test::RecordingApp>();
    ASSERT_TRUE(core::global_app_handle().set(app));
    core::EventRegistry registry;
    registry.add(quelmo::core::wire_name<ws::WebSocketServerPortUpdatedEvent>());
    // Adding a name that is already in the registry panics, and the message names the event.
    EXPECT_EQ(panic_text([&] { registry.add(quelmo::core::wire_name<ws::WebSocketServerPortUpdatedEvent>()); }),
              "Another event with name web-socket-server-port-updated-event is already registered!");
    // Only the port event is registered, which the OpenVR check below relies on.
    core::mount_event_registry(std::move(registry));

    core::send_event(ws::WebSocketServerPortUpdatedEvent{54126});
    const auto delivered = app->deliveries();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].name, "web-socket-server-port-updated-event");
    // The payload reaches the handle as JSON text, the bare number here.
    EXPECT_EQ(delivered[0].payload, "54126");

    // An event with no registry entry panics even though the handle is set.
    EXPECT_EQ(panic_text([] { core::send_event(openvr::OpenVRStatusUpdatedEvent{}); }),
              "Event open-vr-status-updated-event not found in registry!");

    app->refuse(true);
    // With the handle refusing, send_event returns without a panic: a failed delivery does not
    // break an invariant.
    EXPECT_EQ(panic_text([] { core::send_event(ws::WebSocketServerPortUpdatedEvent{1}); }), "no panic");
}

TEST(EventTable, RegistersEveryEventOnce) {
    // Building the full table must not panic, and the result has to hold events of both the OpenVR
    // and the WebSocket modules.
    const auto registry = quelmo::app::build_event_registry();
    EXPECT_TRUE(registry.contains("open-vr-status-updated-event"));
    EXPECT_TRUE(registry.contains("web-socket-server-port-updated-event"));
}
