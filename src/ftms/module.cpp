#include "core/module.hpp"
#include "ftms/commands.hpp"
#include "ftms/events.hpp"

namespace quelmo::ftms {
namespace {

// At exit the link is taken down, so the treadmill is free for the next start.
core::Task<void> stop() { (void)co_await disconnect_ftms(); }

}  // namespace

core::Module module() {
    return {
        .name = "ftms",
        .commands = commands(),
        .events = core::event_names<FtmsDeviceConnectionStatusUpdatedEvent, FtmsDeviceStateUpdatedEvent,
                                    FtmsDeviceMachineFeaturesUpdatedEvent, FtmsDeviceTargetSettingFeaturesUpdatedEvent,
                                    FtmsDeviceSupportedSpeedRangeUpdatedEvent>(),
        .stop = stop,
    };
}

}  // namespace quelmo::ftms
