/*
 * Registers the openvr module: the status command, the status event, and the tracking task's start
 * and stop, which may take three seconds.
 */
#include "core/module.hpp"

#include "openvr/events.hpp"
#include "openvr/tracking.hpp"

namespace quelmo::openvr {

core::Module module() {
    return {
        .name = "openvr",
        .commands = {core::command("openvr_status", openvr_status)},
        .events = core::event_names<OpenVRStatusUpdatedEvent>(),
        .start = start_openvr_task,
        .stop = stop_openvr_task,
        .stop_limit = std::chrono::seconds(3),
    };
}

}  // namespace quelmo::openvr
