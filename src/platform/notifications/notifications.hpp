#pragma once
// Desktop notifications through org.freedesktop.Notifications on the session bus. One bus
// connection for the process, with its own event-loop thread; every call is asynchronous, so
// neither that thread nor a worker of the run time waits on the bus. Thread-safe.
#include <chrono>
#include <string>

#include "core/result.hpp"
#include "core/runtime.hpp"
#include "core/tunable.hpp"

namespace quelmo::platform::notifications {

/// How long a call may wait, the connection to the bus included: past it the call gives up, so
/// a session bus that goes away mid-call cannot keep the caller waiting. Longer than the bus's
/// own call limit, which answers first while the bus lives.
inline core::Tunable<std::chrono::milliseconds> call_limit{std::chrono::seconds(8)};

/// The failure of a call that ran past `call_limit`.
inline constexpr const char* kNoAnswer = "the notification service did not answer in time";

/// Whether a notification server owns its name on the session bus now. False when there is
/// no session bus.
core::Task<bool> server_present();

/// Shows a notification; an empty body shows the summary alone.
core::Task<core::Status> notify(std::string app_name, std::string summary, std::string body);

}  // namespace quelmo::platform::notifications
