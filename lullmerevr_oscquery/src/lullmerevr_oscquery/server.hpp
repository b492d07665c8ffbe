#pragma once
// The OSCQuery server: init (name, OSC port, HTTP service), methods and their tree, the
// helper's advertising, deinit. Every log line has the target lullmerevr_oscquery::server.
#include <cstdint>
#include <string>
#include <utility>

#include "core/result.hpp"
#include "core/runtime.hpp"
#include "lullmerevr_oscquery/models.hpp"
#include "lullmerevr_oscquery/server_state.hpp"

namespace lullmerevr_oscquery {

/// On success the HTTP host text ("127.0.0.1") and port.
quelmo::core::Task<quelmo::core::Result<std::pair<std::string, std::uint16_t>, OSCQueryError>> oscquery_server_init(
    std::string service_name, std::uint16_t osc_port, std::string sidecar_exe_path);
quelmo::core::Task<void> oscquery_add_method(OSCQueryMethod method);
quelmo::core::Task<quelmo::core::Result<void, OSCQueryError>> oscquery_server_advertise();
/// Always stops the HTTP service and clears the state; a failed helper restart is logged and
/// answered (MDNSInitFailed) afterwards.
quelmo::core::Task<quelmo::core::Result<void, OSCQueryError>> oscquery_server_deinit();

}  // namespace lullmerevr_oscquery
