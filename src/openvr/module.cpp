#include "core/module.hpp"
#include "openvr/events.hpp"

namespace quelmo::openvr {

core::Module module() {
    return {
        .name = "openvr",
        .events = core::event_names<OpenVRStatusUpdatedEvent>(),
    };
}

}  // namespace quelmo::openvr
