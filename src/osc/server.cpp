#include "osc/server.hpp"

#include <atomic>
#include <memory>

#include "core/async_mutex.hpp"
#include "core/cancel_token.hpp"
#include "core/log.hpp"
#include "core/task_group.hpp"
#include "lullmerevr_oscquery/server.hpp"
#include "osc/mdns_helper.hpp"
#include "osc/receiver.hpp"

namespace quelmo::osc {
namespace {

constexpr std::string_view kTarget = "quelmo_lib::osc";
constexpr std::string_view kCommandsTarget = "quelmo_lib::osc::commands";
using core::Task;

// Held by each whole start and stop, so two of them never interleave.
core::AsyncMutex& server_operations() {
    static core::AsyncMutex mutex;
    return mutex;
}

core::Guarded<std::optional<core::CancelToken>>& receiver_cancel() {
    static core::Guarded<std::optional<core::CancelToken>> value;
    return value;
}

// A receiver waits on its socket's descriptor: it is ended before the socket closes.
constexpr auto kReceiverStopLimit = std::chrono::seconds(1);

core::TaskGroup& receivers() {
    static core::TaskGroup group;
    return group;
}

// The server the last start brought up whole. A page loaded again starts the server again, and
// the game only knows the ports it was told before: such a start keeps this one. Guarded by
// server_operations().
struct RunningServer {
    std::string service_name;
    std::string address;
    // Set by the receiver when it ends for any reason; a server without its receiver is not kept.
    std::shared_ptr<std::atomic<bool>> receiver_ended;
};

std::optional<RunningServer>& running_server() {
    static std::optional<RunningServer> value;
    return value;
}

Task<void> receive_until_ended(core::CancelToken token, std::shared_ptr<std::atomic<bool>> ended) {
    // Also when the receiver ends by a panic.
    struct MarkEnded {
        std::atomic<bool>& ended;
        ~MarkEnded() { ended.store(true, std::memory_order_release); }
    } mark{*ended};
    auto receiving = osc_receiver_task(std::move(token));
    co_await std::move(receiving);
}

Task<void> stop_locked() {
    running_server().reset();
    auto token = co_await receiver_cancel().lock();
    if (*token) {
        core::log::info(kCommandsTarget, "Stopping OSC server");
        (*token)->cancel();
        token->reset();
    }
    (void)co_await receivers().stop(kReceiverStopLimit);
    co_await store_receive_socket(std::nullopt);
    auto deinit = co_await lullmerevr_oscquery::oscquery_server_deinit();
    if (!deinit) {
        // Every first start stops a server that never ran: nothing went wrong then.
        const bool never_started = deinit.error() == lullmerevr_oscquery::OSCQueryError::from_init(
                                                         lullmerevr_oscquery::OSCQueryInitError::NotYetInitialized);
        const std::string error = lullmerevr_oscquery::pretty(deinit.error());
        if (never_started)
            core::log::debug(kCommandsTarget, "[Core] Failed to stop OSCQuery server: {}", error);
        else
            core::log::error(kCommandsTarget, "[Core] Failed to stop OSCQuery server: {}", error);
    }
}

// Answers the flag the receiver sets when it ends.
Task<std::shared_ptr<std::atomic<bool>>> start_osc_receiver() {
    core::log::info(kTarget, "[Core] Starting OSC receiver task");
    core::CancelToken token;
    auto ended = std::make_shared<std::atomic<bool>>(false);
    receivers().spawn(receive_until_ended(token, ended));
    auto slot = co_await receiver_cancel().lock();
    // A receiver whose token is replaced is ended, never left running.
    if (*slot) (*slot)->cancel();
    *slot = token;
    co_return ended;
}

}  // namespace

Task<std::optional<std::string>> start_osc_server(std::string service_name) {
    auto operation = co_await server_operations().lock();
    core::log::info(kCommandsTarget, "[Core] Starting OSC server");
    if (const auto& kept = running_server();
        kept && kept->service_name == service_name && !kept->receiver_ended->load(std::memory_order_acquire)) {
        core::log::info(kCommandsTarget, "[Core] OSC server already running on {}: kept, with its OSCQuery server",
                        kept->address);
        co_return kept->address;
    }
    co_await stop_locked();

    auto opened = open_receive_socket();
    if (auto* failed = std::get_if<ReceiveSocketError>(&opened)) {
        core::log::error(kCommandsTarget, "[Core] Could not initialize receive socket for OSC module ({}): {}",
                         failed->step, failed->text);
        co_return std::nullopt;
    }
    auto& socket = std::get<ReceiveSocket>(opened);
    const std::uint16_t port = socket.port();
    const std::string address = "0.0.0.0:" + std::to_string(port);
    core::log::info(kCommandsTarget, "[Core] OSC server listening on {}", address);
    {
        std::optional<ReceiveSocket> stored(std::move(socket));
        auto store = store_receive_socket(std::move(stored));
        co_await std::move(store);
    }
    auto receiver_ended = co_await start_osc_receiver();

    auto init = lullmerevr_oscquery::oscquery_server_init(service_name, port, mdns_helper_path());
    auto http = co_await std::move(init);
    if (!http) {
        core::log::error(kCommandsTarget, "[Core] Failed to start OSCQuery server: {}",
                         lullmerevr_oscquery::pretty(http.error()));
        co_await stop_locked();
        co_return std::nullopt;
    }
    core::log::info(kCommandsTarget, "[Core] OSCQuery server listening on {}:{}", http->first, http->second);
    lullmerevr_oscquery::OSCQueryMethod avatar{
        .address = "/avatar",
        .value = std::nullopt,
        .description = "VRChat Avatar Parameters",
        .access = lullmerevr_oscquery::OSCQueryAccess::WriteOnly,
        .value_type = lullmerevr_oscquery::OSCQueryValueType::NoType,
    };
    auto add = lullmerevr_oscquery::oscquery_add_method(std::move(avatar));
    co_await std::move(add);
    auto advertised = co_await lullmerevr_oscquery::oscquery_server_advertise();
    if (!advertised) {
        core::log::error(kCommandsTarget, "[Core] Failed to advertise OSCQuery server: {}",
                         lullmerevr_oscquery::pretty(advertised.error()));
        co_await stop_locked();
        (void)co_await lullmerevr_oscquery::oscquery_server_deinit();
        co_return std::nullopt;
    }
    running_server() = RunningServer{std::move(service_name), address, std::move(receiver_ended)};
    co_return address;
}

Task<void> stop_osc_server() {
    auto operation = co_await server_operations().lock();
    co_await stop_locked();
}

Task<void> shutdown_osc_server() {
    {
        auto operation = co_await server_operations().lock();
        running_server().reset();
        auto token = co_await receiver_cancel().lock();
        if (*token) (*token)->cancel();
        token->reset();
        (void)co_await receivers().stop(std::chrono::milliseconds(200));
        co_await store_receive_socket(std::nullopt);
        (void)co_await lullmerevr_oscquery::oscquery_server_deinit();
    }
}

}  // namespace quelmo::osc
