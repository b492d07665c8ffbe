#include "core/module.hpp"

#include <cstdlib>

#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/task_group.hpp"
#include "lullmerevr_oscquery/client.hpp"
#include "lullmerevr_oscquery/mdns_sidecar.hpp"
#include "osc/endpoint_watch.hpp"
#include "osc/events.hpp"
#include "osc/send.hpp"
#include "osc/send_socket.hpp"

namespace quelmo::osc {
namespace {

constexpr std::string_view kTarget = "quelmo_lib::osc";

core::TaskGroup& tasks() {
    static core::TaskGroup group;
    return group;
}

// The helper ships beside the executable; tests name another program.
std::string mdns_helper_path() {
    if (const char* other = std::getenv("QUELMO_MDNS_HELPER"); other != nullptr && *other != '\0') return other;
    return (core::executable_dir() / "resources" / "mdns-sidecar").string();
}

// Start-up: the send socket, the OSCQuery client with its helper, then the endpoint watch.
core::Task<void> osc_init() {
    const std::string bind_error = co_await bind_send_socket();
    if (!bind_error.empty()) {
        core::log::error(kTarget, "[Core] Could not initialize send socket for OSC module: {}", bind_error);
        co_return;
    }
    auto init = lullmerevr_oscquery::oscquery_client_init(mdns_helper_path());
    auto client = co_await std::move(init);
    if (!client) {
        core::log::error(kTarget, "[Core] Failed to initialize OSCQuery client: {}",
                         lullmerevr_oscquery::pretty(client.error()));
        co_return;
    }
    tasks().spawn(vrchat_address_watch_task());
}

// Exit: the watch ends, the helper is stopped, the socket closed.
core::Task<void> osc_stop() {
    co_await tasks().stop(std::chrono::milliseconds(200));
    co_await lullmerevr_oscquery::sidecar_shutdown();
    co_await close_send_socket();
}

}  // namespace

core::Module module() {
    using core::arg;
    using core::command;
    return {
        .name = "osc",
        .commands =
            {
                command("osc_send_command", osc_send_command, arg<std::string>("addr"), arg<std::string>("oscAddr"),
                        arg<std::vector<SupportedOscType>>("types"), arg<std::vector<std::string>>("values")),
                command("get_vrchat_osc_address", vrchat_osc_address),
                command("get_vrchat_oscquery_address", get_vrchat_oscquery_address),
            },
        .events = core::event_names<VRChatOSCAddressUpdatedEvent, VRChatOSCQueryAddressUpdatedEvent,
                                    OSCMessageReceivedEvent>(),
        .start = osc_init,
        .stop = osc_stop,
        .stop_limit = std::chrono::milliseconds(2000),
    };
}

}  // namespace quelmo::osc
