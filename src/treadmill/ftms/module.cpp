#include "core/module.hpp"
#include "treadmill/ftms/commands.hpp"
#include "treadmill/ftms/connection.hpp"
#include "treadmill/ftms/control_point.hpp"
#include "treadmill/ftms/events.hpp"
#include "treadmill/ftms/state.hpp"

namespace quelmo::ftms {
namespace {

// What is left of the connection's tasks once the link is down may take this long to end.
constexpr std::chrono::milliseconds kTasksStopLimit{200};

// At exit the belt is stopped first, then the link is taken down, so the treadmill is neither
// left running with nobody in control nor held for the next start.
core::Task<void> stop() {
    co_await halt_belt();
    co_await disconnect_ftms();
    (void)co_await connection_tasks().stop(kTasksStopLimit);
}

}  // namespace

core::Module module() {
    return {
        .name = "ftms",
        .commands = commands(),
        .events = core::event_names<FtmsDeviceConnectionStatusUpdatedEvent, FtmsDeviceStateUpdatedEvent,
                                    FtmsDeviceMachineFeaturesUpdatedEvent, FtmsDeviceTargetSettingFeaturesUpdatedEvent,
                                    FtmsDeviceSupportedSpeedRangeUpdatedEvent>(),
        .halt = halt_belt,
        .stop = stop,
        // With the WalkingPad's stop, the treadmills stay within 2 s at exit.
        .stop_limit = std::chrono::milliseconds(1000),
    };
}

}  // namespace quelmo::ftms
