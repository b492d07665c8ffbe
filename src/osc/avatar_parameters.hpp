#pragma once
// The avatar parameters VRChat is kept in step with: the UI hands over the whole list (each
// parameter one OSC message with one argument) whenever it changes, and they are sent from here,
// at once and then every second, in the list's order, while VRChat answers (vrchat_availability)
// and its OSC endpoint is known. A round ends at the first message that fails. Each send is
// logged: at Info when the value differs from the one last sent to its address, at Debug when it
// repeats it. So an unchanged list costs the UI nothing, and the log no line a second.
#include <chrono>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/runtime.hpp"
#include "core/tunable.hpp"
#include "osc/osc_values.hpp"

namespace quelmo::osc {

inline core::Tunable<std::chrono::milliseconds> avatar_parameter_interval{std::chrono::milliseconds(1000)};

/// Replaces the list and sends it at once: the message to `addresses[i]` carries `values[i]` read
/// as `types[i]`. A value that does not read as its type, or an address with a NUL, is kept and
/// ends each round at its place. Error: "INVALID_ARGUMENTS" when the three lists differ in length.
core::Task<core::Result<bool>> set_vrchat_avatar_parameters(std::vector<std::string> addresses,
                                                            std::vector<SupportedOscType> types,
                                                            std::vector<std::string> values);

/// The sending task (the module's start spawns it); runs until the module stops.
core::Task<void> avatar_parameters_task();

}  // namespace quelmo::osc
