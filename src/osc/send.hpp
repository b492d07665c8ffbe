#pragma once
// Sending OSC to VRChat (and to programs on this machine): the one send operation and the
// current VRChat OSC endpoint. Safe from any task.
//
//   auto to = co_await osc::vrchat_osc_address();          // "ip:port" or nothing
//   if (to) (void)co_await osc::osc_send_command(*to, "/input/Vertical", {osc::SupportedOscType::FLOAT}, {"0.5"});
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/runtime.hpp"
#include "osc/osc_values.hpp"

namespace quelmo::osc {

/// Sends one OSC message as one datagram to `addr` ("a.b.c.d:port"), which must be on the
/// loopback network or be VRChat's current OSC endpoint. True on success; errors:
/// "INVALID_OSC_ADDRESS" (a NUL in `osc_addr`), the conversion codes of `convert_values`,
/// "NO_SOCKET", "INVALID_ADDRESS", "SENDING_ERROR" (logged).
core::Task<core::Result<bool>> osc_send_command(std::string addr, std::string osc_addr,
                                                std::vector<SupportedOscType> types, std::vector<std::string> values);

/// VRChat's OSC input endpoint as last discovered ("ip:port"), or nothing.
core::Task<std::optional<std::string>> vrchat_osc_address();

}  // namespace quelmo::osc
