#pragma once
// The OSCQuery client: starts the mDNS helper for discovery and keeps the last endpoint it
// reported for VRChat's OSC input and OSCQuery HTTP services. An endpoint that the helper has
// not reported again within `endpoint_max_age` is forgotten (VRChat has gone).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/runtime.hpp"
#include "core/tunable.hpp"
#include "lullmerevr_oscquery/models.hpp"

namespace lullmerevr_oscquery {

inline quelmo::core::Tunable<std::chrono::milliseconds> endpoint_max_age{std::chrono::seconds(15)};

/// Stores the helper's path and starts it in its discovery form; once it succeeded, later calls
/// succeed at once. Errors: InitError with MDNSExecutableNotFound or MDNSInitFailed.
quelmo::core::Task<quelmo::core::Result<void, OSCQueryError>> oscquery_client_init(std::string exe_path);

/// "ip:port" of the endpoint, or nothing when none is known (or it is stale).
quelmo::core::Task<std::optional<std::string>> oscquery_vrchat_osc_address();
quelmo::core::Task<std::optional<std::string>> oscquery_vrchat_oscquery_address();

/// An endpoint that one line of the helper's output reports.
struct SidecarEndpoint {
    bool oscquery = false;  // the OSCQuery HTTP service, else the OSC input
    std::string ip;         // an IPv4 literal
    std::uint16_t port = 0;
};
/// Reads one line of the helper's output (without its line end): nothing for a line of another
/// kind, an error (the log line's text, outside input escaped) for a malformed one. Pure.
quelmo::core::Result<std::optional<SidecarEndpoint>> parse_sidecar_line(std::string_view line);

/// One line of the helper's output (without its line end).
quelmo::core::Task<void> handle_sidecar_line(std::string line);

}  // namespace lullmerevr_oscquery
