#pragma once
// VRChat's endpoints as the app sees them: copied from the OSCQuery client every 2 s, each
// change logged and sent to the UI.
#include <chrono>
#include <optional>
#include <string>

#include "core/runtime.hpp"
#include "core/tunable.hpp"

namespace quelmo::osc {

inline core::Tunable<std::chrono::milliseconds> endpoint_watch_interval{std::chrono::seconds(2)};

core::Task<void> vrchat_address_watch_task();

core::Task<std::optional<std::string>> get_vrchat_oscquery_address();

/// Returns once an OSCQuery address is known (at once when one is).
core::Task<void> wait_for_vrchat_oscquery_address();

}  // namespace quelmo::osc
