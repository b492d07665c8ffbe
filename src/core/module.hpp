#pragma once
// A feature module declares itself once: its commands, its events, its start and its stop.
// The application lists its modules once (app/modules.cpp); the command table, the event
// registry, the start-up task and the stop path all come from that list.
//
//   core::Module module() {
//       return {
//           .name = "walking_pad",
//           .commands = {core::command("walking_pad_connect", connect), ...},
//           .events = core::event_names<WalkingPadStatusUpdatedEvent, ...>(),
//           .start = nullptr,          // background tasks started at start-up, if any
//           .stop = stop_walking_pad,  // ends them at exit
//       };
//   }
#include <chrono>
#include <string_view>
#include <vector>

#include "core/commands.hpp"
#include "core/events.hpp"
#include "core/runtime.hpp"

namespace quelmo::core {

/// How long a module's stop may take before the exit goes on without it.
inline constexpr std::chrono::milliseconds kDefaultStopLimit{1000};

struct Module {
    std::string_view name;
    std::vector<Command> commands = {};
    std::vector<std::string_view> events = {};
    /// Starts the module's background tasks; the start-up task awaits it, in list order.
    Task<void> (*start)() = nullptr;
    /// Puts what the module drives into a safe state without ending the module (the treadmills
    /// stop their belts). Runs when the UI is lost, and first on the way out.
    Task<void> (*halt)() = nullptr;
    /// Ends what the module started (tasks, sockets, links, child processes); at exit, in
    /// reverse list order, abandoned after `stop_limit`.
    Task<void> (*stop)() = nullptr;
    std::chrono::milliseconds stop_limit = kDefaultStopLimit;
};

/// Awaits each module's start, in list order.
Task<void> start_modules(const std::vector<Module>& modules);

/// Runs every module's halt at once and waits until all have ended, at most `limit`.
Task<void> halt_modules(const std::vector<Module>& modules, std::chrono::milliseconds limit);

/// Runs each module's stop in reverse list order, each within its limit. A stop that overruns
/// is abandoned with a Warn line (it keeps running detached) and the next module stops.
Task<void> stop_modules(const std::vector<Module>& modules);

/// Builds the dispatcher's table and the event registry from the list, in list order.
std::vector<Command> command_table(const std::vector<Module>& modules);
EventRegistry event_registry(const std::vector<Module>& modules);

}  // namespace quelmo::core
