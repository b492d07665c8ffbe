#include "core/module.hpp"
#include "treadmill/walking_pad/commands.hpp"
#include "treadmill/walking_pad/connection.hpp"
#include "treadmill/walking_pad/events.hpp"
#include "treadmill/walking_pad/state.hpp"
#include "treadmill/walking_pad/tasks.hpp"

namespace quelmo::walking_pad {
namespace {

// What is left of the connection's tasks once the link is down may take this long to end.
constexpr std::chrono::milliseconds kTasksStopLimit{200};

// At exit the belt is stopped first, then the link is taken down, so the treadmill is neither
// left running with nobody in control nor held for the next start.
core::Task<void> stop() {
    co_await halt_belt();
    co_await disconnect_walking_pad();
    (void)co_await connection_tasks().stop(kTasksStopLimit);
}

}  // namespace

core::Module module() {
    return {
        .name = "walking_pad",
        .commands = commands(),
        .events = core::event_names<WalkingPadDeviceConnectionStatusUpdatedEvent, WalkingPadStatusUpdatedEvent,
                                    WalkingPadDeviceSupportedSpeedRangeUpdatedEvent>(),
        .halt = halt_belt,
        .stop = stop,
        // With the FTMS treadmill's stop, the treadmills stay within 2 s at exit.
        .stop_limit = std::chrono::milliseconds(1000),
    };
}

}  // namespace quelmo::walking_pad
