#include "core/module.hpp"
#include "osc/events.hpp"

namespace quelmo::osc {

core::Module module() {
    return {
        .name = "osc",
        .events = core::event_names<VRChatOSCAddressUpdatedEvent, VRChatOSCQueryAddressUpdatedEvent,
                                    OSCMessageReceivedEvent>(),
    };
}

}  // namespace quelmo::osc
