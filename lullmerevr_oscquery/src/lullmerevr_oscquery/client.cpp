/*
 * Turns the mDNS helper's output lines into the last-seen OSC and OSCQuery endpoints and hands
 * them out as "ip:port" while they are fresh. oscquery_client_init records the helper path and
 * starts discovery once, behind a guarded flag that it clears again on failure so a later call can
 * retry. Each helper line goes through handle_sidecar_line, which parses it with
 * parse_sidecar_line and stores a timestamped Endpoint in one of two guarded slots. The address
 * getters read that slot under its lock and treat an entry older than endpoint_max_age as absent.
 */
#include "lullmerevr_oscquery/client.hpp"

#include <cstdint>
#include <vector>

#include "core/async_mutex.hpp"
#include "core/json_forms.hpp"
#include "core/log.hpp"
#include "core/net_text.hpp"
#include "lullmerevr_oscquery/mdns_sidecar.hpp"

namespace lullmerevr_oscquery {
namespace {

namespace core = quelmo::core;
// Target name under which every log line of this file is written.
constexpr std::string_view kTarget = "lullmerevr_oscquery::client";

// One endpoint is one value: a reader never pairs a new address with an old port.
struct Endpoint {
    std::string ip;
    std::uint16_t port = 0;
    // Steady-clock time of the latest report; current() measures the entry's age from it.
    std::chrono::steady_clock::time_point seen;
};

// One kind of discovery line: the prefix a line must start with, and the name used in error text.
struct Kind {
    std::string_view prefix;  // with its blank
    std::string_view name;    // as the error lines name it
};
// The trailing blank in each prefix makes the prefix match only a whole first word, so a longer
// word that merely starts the same way is not taken for this kind.
constexpr Kind kOsc{"VRC_OSC_ADDR_DISCOVERY ", "VRC_OSC_ADDR_DISCOVERY"};
constexpr Kind kOscQuery{"VRC_OSCQUERY_ADDR_DISCOVERY ", "VRC_OSCQUERY_ADDR_DISCOVERY"};

// Function-local statics are built on first use and shared by every call in the process; the flag
// records that initialisation has begun or succeeded.
core::Guarded<bool>& client_initialized() {
    static core::Guarded<bool> value(false);
    return value;
}
core::Guarded<std::optional<Endpoint>>& discovered_osc() {
    static core::Guarded<std::optional<Endpoint>> value;
    return value;
}
core::Guarded<std::optional<Endpoint>>& discovered_oscquery() {
    static core::Guarded<std::optional<Endpoint>> value;
    return value;
}

// Keeps empty pieces, so the piece count is always the separator count plus one: "a:b:" gives
// three pieces and "" gives one empty piece. The parser relies on this to reject a doubled blank
// or an extra colon.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    for (;;) {
        const std::size_t at = text.find(separator);
        pieces.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return pieces;
        text.remove_prefix(at + 1);
    }
}

// Holds the slot's lock only while reading. With the default 15 s limit, an endpoint seen exactly
// 15 s ago already counts as stale. A stale entry is not removed; a fresh report overwrites it.
core::Task<std::optional<std::string>> current(core::Guarded<std::optional<Endpoint>>& slot) {
    auto endpoint = co_await slot.lock();
    if (!*endpoint) co_return std::nullopt;
    if (std::chrono::steady_clock::now() - (*endpoint)->seen >= endpoint_max_age.get()) co_return std::nullopt;
    co_return (*endpoint)->ip + ":" + std::to_string((*endpoint)->port);
}

}  // namespace

// The flag is set under the lock before the helper starts, so a call made while another is still
// starting returns success at once.
core::Task<core::Result<void, OSCQueryError>> oscquery_client_init(std::string exe_path) {
    {
        auto initialized = co_await client_initialized().lock();
        if (*initialized) co_return core::Result<void, OSCQueryError>{};
        *initialized = true;
    }
    auto set_path = set_sidecar_exe_path(exe_path);
    auto path_set = co_await std::move(set_path);
    if (!path_set) {
        core::log::error(kTarget, "Could not set the MDNS sidecar executable path: {}", debug_name(path_set.error()));
        // Clearing the flag lets a later call try the whole start again.
        co_await client_initialized().store(false);
        co_return core::Err{OSCQueryError::from_init(path_set.error())};
    }
    auto started = co_await sidecar_enable_discovery();
    if (!started) {
        core::log::error(kTarget, "Could not start the MDNS Sidecar: {}", core::debug_str(started.error()));
        co_await client_initialized().store(false);
        co_return core::Err{OSCQueryError::from_init(OSCQueryInitError::MDNSInitFailed)};
    }
    co_return core::Result<void, OSCQueryError>{};
}

core::Task<std::optional<std::string>> oscquery_vrchat_osc_address() { return current(discovered_osc()); }
core::Task<std::optional<std::string>> oscquery_vrchat_oscquery_address() { return current(discovered_oscquery()); }

core::Result<std::optional<SidecarEndpoint>> parse_sidecar_line(std::string_view line) {
    const Kind* kind = nullptr;
    if (line.starts_with(kOsc.prefix)) {
        kind = &kOsc;
    } else if (line.starts_with(kOscQuery.prefix)) {
        kind = &kOscQuery;
    } else {
        return std::optional<SidecarEndpoint>{};
    }
    // The helper's text goes into the log escaped: it is outside input.
    const auto pieces = split(line, ' ');
    if (pieces.size() != 2) return core::err(fmt::format("Invalid {} line: {}", kind->name, core::escape_str(line)));
    const auto address = split(pieces[1], ':');
    const auto invalid_address = [&] {
        return core::err(fmt::format("Invalid {} address: {}", kind->name, core::escape_str(pieces[1])));
    };
    if (address.size() != 2) return invalid_address();
    const auto port = core::parse_port(address[1], true);
    if (!port) return core::err(fmt::format("Invalid {} port: {}", kind->name, core::escape_str(address[1])));
    // Only an IPv4 literal is an endpoint the app can send to.
    if (!core::parse_ipv4(address[0])) return invalid_address();
    // The kind is told apart by which prefix object matched, not by comparing text again.
    return std::optional<SidecarEndpoint>{SidecarEndpoint{kind == &kOscQuery, std::string(address[0]), *port}};
}

// A malformed line is logged and dropped, and a line of another kind is ignored. A valid one
// replaces the slot's previous endpoint and resets its age to now.
core::Task<void> handle_sidecar_line(std::string line) {
    auto parsed = parse_sidecar_line(line);
    if (!parsed) {
        core::log::error(kTarget, "{}", parsed.error());
        co_return;
    }
    if (!*parsed) co_return;
    auto& endpoint = **parsed;
    auto& slot = endpoint.oscquery ? discovered_oscquery() : discovered_osc();
    auto store = slot.store(Endpoint{std::move(endpoint.ip), endpoint.port, std::chrono::steady_clock::now()});
    co_await std::move(store);
}

}  // namespace lullmerevr_oscquery
