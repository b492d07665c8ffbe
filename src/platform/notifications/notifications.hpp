#pragma once
// Desktop notifications through org.freedesktop.Notifications on the session bus. One bus
// connection for the process, with its own event-loop thread; every call is asynchronous, so
// neither that thread nor a worker of the run time waits on the bus. Thread-safe.
#include <string>

#include "core/result.hpp"
#include "core/runtime.hpp"

namespace quelmo::platform::notifications {

/// Whether a notification server owns its name on the session bus now. False when there is
/// no session bus.
core::Task<bool> server_present();

/// Shows a notification; an empty body shows the summary alone.
core::Task<core::Status> notify(std::string app_name, std::string summary, std::string body);

}  // namespace quelmo::platform::notifications
