#include "core/module.hpp"

#include "core/log.hpp"
#include "core/task_group.hpp"
#include "lullmerevr_oscquery/client.hpp"
#include "lullmerevr_oscquery/mdns_sidecar.hpp"
#include "osc/avatar_parameters.hpp"
#include "osc/endpoint_watch.hpp"
#include "osc/events.hpp"
#include "osc/mdns_helper.hpp"
#include "osc/receiver.hpp"
#include "osc/send.hpp"
#include "osc/send_socket.hpp"
#include "osc/server.hpp"
#include "osc/vrchat_availability.hpp"
#include "platform/http/client.hpp"

namespace quelmo::osc {
namespace {

constexpr std::string_view kTarget = "quelmo_lib::osc";

core::TaskGroup& tasks() {
    static core::TaskGroup group;
    return group;
}

// Start-up: the send socket, the OSCQuery client with its helper, then the endpoint watch. The
// availability probe and the avatar parameters run in any case: without an endpoint they do
// nothing.
core::Task<void> osc_init() {
    // On the HTTP client's thread: the probe every 1.1 s then wakes that one thread only.
    tasks().spawn(vrchat_availability_task(), platform::http::client_executor());
    tasks().spawn(avatar_parameters_task());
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

// Exit: the helper is stopped first (so the server's stop starts no new one), then the server
// and the watch end and the sockets close.
core::Task<void> osc_stop() {
    co_await lullmerevr_oscquery::sidecar_shutdown();
    co_await shutdown_osc_server();
    co_await tasks().stop(std::chrono::milliseconds(200));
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
                // In the command table's declared order.
                command("stop_osc_server", stop_osc_server),
                command("start_osc_server", start_osc_server, arg<std::string>("serviceName")),
                command("osc_send_command", osc_send_command, arg<std::string>("addr"), arg<std::string>("oscAddr"),
                        arg<std::vector<SupportedOscType>>("types"), arg<std::vector<std::string>>("values")),
                command("set_osc_receive_address_whitelist", set_osc_receive_address_whitelist,
                        arg<std::vector<std::string>>("whitelist")),
                command("get_vrchat_osc_address", vrchat_osc_address),
                command("get_vrchat_oscquery_address", get_vrchat_oscquery_address),
                command("get_vrchat_osc_available", get_vrchat_osc_available),
                command("set_vrchat_avatar_parameters", set_vrchat_avatar_parameters,
                        arg<std::vector<std::string>>("addresses"), arg<std::vector<SupportedOscType>>("types"),
                        arg<std::vector<std::string>>("values")),
            },
        .events = core::event_names<VRChatOSCAddressUpdatedEvent, VRChatOSCQueryAddressUpdatedEvent,
                                    OSCMessageReceivedEvent, VRChatOSCAvailableUpdatedEvent>(),
        .start = osc_init,
        .stop = osc_stop,
        .stop_limit = std::chrono::milliseconds(2000),
    };
}

}  // namespace quelmo::osc
