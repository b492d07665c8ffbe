/*
 * Registers the ftms module with the core: its command table, the five event types it may emit,
 * halt_belt as its halt hook and stop_ftms as its stop hook.
 */
#include "core/module.hpp"

#include "treadmill/ftms/commands.hpp"
#include "treadmill/ftms/connection.hpp"
#include "treadmill/ftms/events.hpp"
#include "treadmill/ftms/procedures.hpp"

namespace quelmo::ftms {

core::Module module() {
    // halt_belt gives its stop at most 750 ms, so the halt fits within the one-second stop_limit
    // set here.
    return {
        .name = "ftms",
        .commands = commands(),
        .events = core::event_names<FtmsDeviceConnectionStatusUpdatedEvent, FtmsDeviceStateUpdatedEvent,
                                    FtmsDeviceMachineFeaturesUpdatedEvent, FtmsDeviceTargetSettingFeaturesUpdatedEvent,
                                    FtmsDeviceSupportedSpeedRangeUpdatedEvent>(),
        .halt = halt_belt,
        .stop = stop_ftms,
        // With the WalkingPad's stop, the treadmills stay within 2 s at exit.
        .stop_limit = std::chrono::milliseconds(1000),
    };
}

}  // namespace quelmo::ftms
