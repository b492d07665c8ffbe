#pragma once
// Sending OSC to VRChat (and to programs on this machine): the one send operation, in a typed
// form for the app's own callers and in the UI's text form, and VRChat's current OSC endpoint.
// Safe from any task.
//
//   auto to = co_await osc::vrchat_osc_endpoint();  // parsed, or nothing
//   const osc::OscArgument value[] = {0.5f};
//   if (to) (void)co_await osc::send(*to, "/input/Vertical", value);
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/net_text.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"
#include "osc/osc_values.hpp"

namespace quelmo::osc {

using Endpoint = core::Ipv4Endpoint;

/// Sends one OSC message as one datagram to `to`, which must be on the loopback network or be
/// VRChat's current OSC endpoint. Encodes into the socket's own buffer, so a send allocates
/// nothing. True on success; errors: "INVALID_OSC_ADDRESS" (a NUL in `address`),
/// "INVALID_STRING_VALUE" (a NUL in a string), "NO_SOCKET", "INVALID_ADDRESS", "SENDING_ERROR"
/// (logged). The address and the arguments must outlive the call.
core::Task<core::Result<bool>> send(const Endpoint& to, std::string_view address,
                                    std::span<const OscArgument> arguments);

/// The UI's form: `addr` as "a.b.c.d:port", the values as texts read by their types. True on
/// success; errors: "INVALID_OSC_ADDRESS" (a NUL in `osc_addr`), the conversion codes of
/// `convert_values`, "NO_SOCKET", "INVALID_ADDRESS", "SENDING_ERROR" (logged).
core::Task<core::Result<bool>> osc_send_command(std::string addr, std::string osc_addr,
                                                std::vector<SupportedOscType> types, std::vector<std::string> values);

/// VRChat's OSC input endpoint as last discovered ("ip:port"), or nothing.
core::Task<std::optional<std::string>> vrchat_osc_address();
/// The same, parsed.
core::Task<std::optional<Endpoint>> vrchat_osc_endpoint();

}  // namespace quelmo::osc
