/*
 * Drives the OSCQuery server through the guarded values in server_state. Init claims the
 * initialized flag first, records the name and OSC port, checks the helper path and starts the
 * HTTP service. Adding a method updates the list and rebuilds the tree. Advertise hands the stored
 * ports and name to the mDNS helper. Deinit unadvertises, stops the service and clears every value
 * before it releases the flag.
 */
#include "lullmerevr_oscquery/server.hpp"

#include <algorithm>

#include "core/json_forms.hpp"
#include "core/log.hpp"
#include "lullmerevr_oscquery/documents.hpp"
#include "lullmerevr_oscquery/http_service.hpp"
#include "lullmerevr_oscquery/mdns_sidecar.hpp"

namespace lullmerevr_oscquery {
namespace {

namespace core = quelmo::core;
using core::Task;
constexpr std::string_view kTarget = "lullmerevr_oscquery::server";

using InitResult = core::Result<std::pair<std::string, std::uint16_t>, OSCQueryError>;
using Outcome = core::Result<void, OSCQueryError>;

// Wraps an init error in Err so that it converts to the failure of either InitResult or Outcome.
core::Err<OSCQueryError> init_error(OSCQueryInitError error) { return {OSCQueryError::from_init(error)}; }

// Holds the methods lock while it takes the tree lock, so rebuilds run one after another and each
// one stores the tree of the list it read.
Task<void> oscquery_rebuild_tree() {
    auto methods = co_await state::methods().lock();
    OSCQueryNode root = build_tree(*methods);
    auto stored = co_await state::root_node().lock();
    *stored = std::move(root);
}

}  // namespace

Task<InitResult> oscquery_server_init(std::string service_name, std::uint16_t osc_port, std::string sidecar_exe_path) {
    {
        // The flag is set before any other step, so a second concurrent init fails with
        // AlreadyInitialized; every failure path below sets it back to false.
        auto initialized = co_await state::initialized().lock();
        if (*initialized) co_return init_error(OSCQueryInitError::AlreadyInitialized);
        *initialized = true;
    }
    {
        auto name = co_await state::service_name().lock();
        *name = service_name;
    }
    co_await state::osc_port().store(osc_port);
    // The task is created first and then awaited as a named value, which keeps owning temporaries
    // out of the co_await, as in the rest of this file.
    auto set_path = set_sidecar_exe_path(sidecar_exe_path);
    auto path_set = co_await std::move(set_path);
    if (!path_set) {
        core::log::error(kTarget, "Could not set the MDNS sidecar executable path: {}", debug_name(path_set.error()));
        // Only the flag is reset here; the name and OSC port stay stored until a later init
        // overwrites them.
        co_await state::initialized().store(false);
        co_return init_error(path_set.error());
    }
    auto service = HttpService::start();
    if (!service) {
        core::log::error(kTarget, "Could not start the OSCQuery service: {}",
                         pretty(OSCQueryError::from_io(service.error())));
        co_await state::initialized().store(false);
        co_return init_error(OSCQueryInitError::OSCQueryServiceInitFailed);
    }
    const std::uint16_t http_port = (*service)->port();
    {
        auto port = co_await state::http_port().lock();
        *port = http_port;
        core::log::debug(kTarget, "OSCQuery Port: {}", http_port);
    }
    {
        auto slot = co_await state::http_service().lock();
        *slot = std::move(service.value());
    }
    // The host is always the loopback address, where the service binds.
    co_return std::pair<std::string, std::uint16_t>("127.0.0.1", http_port);
}

// Methods are keyed by address: adding one whose address already exists replaces it in place and
// keeps its position in the list.
Task<void> oscquery_add_method(OSCQueryMethod method) {
    {
        auto methods = co_await state::methods().lock();
        auto same = std::find_if(methods->begin(), methods->end(),
                                 [&](const OSCQueryMethod& m) { return m.address == method.address; });
        if (same != methods->end()) {
            *same = std::move(method);
        } else {
            methods->push_back(std::move(method));
        }
    }
    // Runs after the methods lock is released, because the rebuild takes that lock again.
    co_await oscquery_rebuild_tree();
}

Task<Outcome> oscquery_server_advertise() {
    if (!co_await state::initialized().load()) co_return init_error(OSCQueryInitError::NotYetInitialized);
    const auto osc_port = co_await state::osc_port().load();
    const auto http_port = co_await state::http_port().load();
    const auto name = co_await state::service_name().load();
    // Only while an init is still under way can these be missing.
    if (!osc_port || !http_port || !name) co_return init_error(OSCQueryInitError::NotYetInitialized);
    // Its error text is logged, and the failure is reduced to MDNSInitFailed.
    auto advertise = sidecar_advertise(*osc_port, *http_port, *name);
    auto advertised = co_await std::move(advertise);
    if (!advertised) {
        core::log::error(kTarget, "Failed to start MDNS sidecar: {}", core::debug_str(advertised.error()));
        co_return init_error(OSCQueryInitError::MDNSInitFailed);
    }
    co_return Outcome{};
}

Task<Outcome> oscquery_server_deinit() {
    if (!co_await state::initialized().load()) co_return init_error(OSCQueryInitError::NotYetInitialized);
    // While the helper runs with discovery still enabled, this starts it again without the
    // advertising arguments.
    auto unadvertised = co_await sidecar_unadvertise();
    if (!unadvertised)
        core::log::error(kTarget, "Could not stop the MDNS Sidecar: {}", core::debug_str(unadvertised.error()));
    // The HTTP service stops whatever the helper did, so a later init starts from scratch.
    std::shared_ptr<HttpService> service;
    {
        auto slot = co_await state::http_service().lock();
        // The pointer is moved out under the lock and stopped after the lock is released, so the
        // slot is never held across the awaits in stop.
        service = std::move(*slot);
        slot->reset();
    }
    if (service) co_await service->stop();
    // Each value alone, as everywhere; no temporaries that own memory inside the co_awaits.
    co_await state::osc_port().store(std::nullopt);
    co_await state::http_port().store(std::nullopt);
    {
        auto name = co_await state::service_name().lock();
        name->reset();
    }
    {
        // The tree is cleared together with the methods, so after a re-init it stays empty until
        // the first add.
        auto root = co_await state::root_node().lock();
        root->reset();
    }
    {
        auto methods = co_await state::methods().lock();
        methods->clear();
    }
    // Released last, so a new init cannot begin while the values above are still being cleared.
    co_await state::initialized().store(false);
    // The helper's failure is reported only after everything else has been cleared.
    if (!unadvertised) co_return init_error(OSCQueryInitError::MDNSInitFailed);
    co_return Outcome{};
}

}  // namespace lullmerevr_oscquery
