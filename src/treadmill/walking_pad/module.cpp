#include "core/module.hpp"

#include "treadmill/walking_pad/commands.hpp"
#include "treadmill/walking_pad/connection.hpp"
#include "treadmill/walking_pad/events.hpp"
#include "treadmill/walking_pad/tasks.hpp"

namespace quelmo::walking_pad {

core::Module module() {
    return {
        .name = "walking_pad",
        .commands = commands(),
        .events = core::event_names<WalkingPadDeviceConnectionStatusUpdatedEvent, WalkingPadStatusUpdatedEvent,
                                    WalkingPadDeviceSupportedSpeedRangeUpdatedEvent>(),
        .halt = halt_belt,
        .stop = stop_walking_pad,
        // With the FTMS treadmill's stop, the treadmills stay within 2 s at exit.
        .stop_limit = std::chrono::milliseconds(1000),
    };
}

}  // namespace quelmo::walking_pad
