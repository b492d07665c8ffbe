/*
 * Builds one JSON object that maps each event's wire name to a sample payload, which
 * quelmo-console's --list catalogue prints under "event_samples". Each event is built with values
 * set by hand and passed to the add helper, which stores it under its own key. The object is
 * returned once the events of every module are in.
 */
#include "event_samples.hpp"

#include "core/events.hpp"
#include "openvr/events.hpp"
#include "osc/events.hpp"
#include "treadmill/ftms/events.hpp"
#include "treadmill/walking_pad/events.hpp"
#include "ws/events.hpp"

namespace quelmo::tools {

namespace {

template <core::UiEvent E>
void add(core::Json& samples, const E& event) {
    // The key comes from the event type, so a second sample of the same type would replace the
    // first rather than add an entry.
    samples[std::string(core::wire_name<E>())] = event.payload();
}

}  // namespace

core::Json event_samples() {
    core::Json samples = core::Json::object();
    ftms::FTMSTreadmillState ftms_state;
    // Status, speed and steps are set so the state sample carries a status with one parameter and
    // numbers other than the defaults.
    ftms_state.status = {.kind = ftms::MachineStatusKind::StoppedOrPausedByUser, .params = {1}};
    ftms_state.speed = 3.5;
    ftms_state.steps = 12;
    add(samples, ftms::FtmsDeviceConnectionStatusUpdatedEvent{true});
    add(samples, ftms::FtmsDeviceStateUpdatedEvent{ftms_state});
    add(samples, ftms::FtmsDeviceMachineFeaturesUpdatedEvent{ftms::machine_features_from_mask(0x3)});
    add(samples, ftms::FtmsDeviceTargetSettingFeaturesUpdatedEvent{ftms::target_setting_features_from_mask(0x1)});
    add(samples, ftms::FtmsDeviceSupportedSpeedRangeUpdatedEvent{
                     ftms::FTMSSupportedSpeedRange{.min_speed = 0.5, .max_speed = 6, .min_step = 0.1}});

    walking_pad::WalkingPadStatus pad_status;
    pad_status.speed = 2.5F;
    pad_status.belt_state = walking_pad::WalkingPadBeltState::Running;
    pad_status.mode = walking_pad::WalkingPadMode::Manual;
    add(samples, walking_pad::WalkingPadDeviceConnectionStatusUpdatedEvent{true});
    add(samples, walking_pad::WalkingPadStatusUpdatedEvent{pad_status});
    add(samples, walking_pad::WalkingPadDeviceSupportedSpeedRangeUpdatedEvent{
                     walking_pad::WalkingPadSupportedSpeedRange{.min_speed = 0.5, .max_speed = 6, .min_step = 0.1}});

    add(samples, osc::VRChatOSCAddressUpdatedEvent{"127.0.0.1:9000"});
    add(samples, osc::VRChatOSCQueryAddressUpdatedEvent{"127.0.0.1:9001"});
    add(samples, osc::VRChatOSCAvailableUpdatedEvent{true});
    // One value has text and one has none, so both value forms of the payload show;
    // send_event_test shows the missing one becoming a null value.
    add(samples, osc::OSCMessageReceivedEvent{
                     {"/avatar/parameters/TMC_Speed", {{"float", "0.5"}, {"unsupported", std::nullopt}}}});

    add(samples, openvr::OpenVRStatusUpdatedEvent{openvr::OpenVRStatus::Initialized});

    add(samples, ws::WebSocketReceivedMessageEvent{"client-1", "{\"command\":\"GET_STATE\"}"});
    add(samples, ws::WebSocketClientConnectedEvent{"client-1"});
    add(samples, ws::WebSocketClientDisconnectedEvent{"client-1"});
    add(samples, ws::WebSocketServerStatusUpdatedEvent{ws::WebSocketServerStatus::Started});
    add(samples, ws::WebSocketServerPortUpdatedEvent{54126});
    return samples;
}

}  // namespace quelmo::tools
