#include "core/module.hpp"
#include "walking_pad/commands.hpp"
#include "walking_pad/events.hpp"

namespace quelmo::walking_pad {
namespace {

// At exit the link is taken down, so the treadmill is free for the next start.
core::Task<void> stop() { (void)co_await disconnect_walking_pad(); }

}  // namespace

core::Module module() {
    return {
        .name = "walking_pad",
        .commands = commands(),
        .events = core::event_names<WalkingPadDeviceConnectionStatusUpdatedEvent, WalkingPadStatusUpdatedEvent,
                                    WalkingPadDeviceSupportedSpeedRangeUpdatedEvent>(),
        .stop = stop,
    };
}

}  // namespace quelmo::walking_pad
