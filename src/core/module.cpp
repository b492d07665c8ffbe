/*
 * Drives the module list through its life. start_modules awaits each start in order, and
 * halt_modules runs all halts at once under one shared deadline. stop_modules runs the stops one
 * at a time from the end of the list. command_table and event_registry flatten the list's
 * declarations in list order.
 */
#include "core/module.hpp"

#include <memory>

#include "core/channel.hpp"
#include "core/log.hpp"
#include "core/timeout.hpp"

namespace quelmo::core {
namespace {
constexpr std::string_view kTarget = "quelmo_lib";
}

Task<void> start_modules(const std::vector<Module>& modules) {
    // Modules without a start are skipped.
    for (const Module& module : modules)
        if (module.start != nullptr) co_await module.start();
}

Task<void> halt_modules(const std::vector<Module>& modules, std::chrono::milliseconds limit) {
    // Side by side: a belt must not wait for another module's halt.
    std::size_t count = 0;
    for (const Module& module : modules) count += module.halt != nullptr ? 1 : 0;
    if (count == 0) co_return;
    // Capacity equals the number of halts, so every completion's try_send finds room; the
    // shared_ptr keeps the channel alive for halts that end after this task has given up.
    auto ended = std::make_shared<Channel<bool>>(count);
    for (const Module& module : modules)
        if (module.halt != nullptr) spawn(module.halt(), [ended](std::exception_ptr) { ended->try_send(true); });
    // One deadline covers all waits: with a 500 ms limit and the first halt ending at 300 ms, the
    // next receive gets 200 ms.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (std::size_t n = 0; n < count; ++n) {
        auto outcome = co_await with_timeout(ended->receive(), deadline - std::chrono::steady_clock::now());
        if (!outcome) {
            log::warn(kTarget, "Halting the modules took longer than {} ms; going on", limit.count());
            co_return;
        }
    }
}

Task<void> stop_modules(const std::vector<Module>& modules) {
    for (auto it = modules.rbegin(); it != modules.rend(); ++it) {
        const Module& module = *it;
        if (module.stop == nullptr) continue;
        // The stop runs as a task of its own, so one that ignores cancellation cannot hold the
        // exit: only the wait for its end is raced against the limit.
        auto ended = std::make_shared<Channel<bool>>(1);
        spawn(module.stop(), [ended](std::exception_ptr) { ended->try_send(true); });
        auto outcome = co_await with_timeout(ended->receive(), module.stop_limit);
        if (!outcome) {
            log::warn(kTarget, "Module {} did not stop within {} ms; going on without it", module.name,
                      module.stop_limit.count());
        }
    }
}

std::vector<Command> command_table(const std::vector<Module>& modules) {
    std::vector<Command> table;
    for (const Module& module : modules)
        for (const Command& command : module.commands) table.push_back(command);
    return table;
}

EventRegistry event_registry(const std::vector<Module>& modules) {
    EventRegistry registry;
    for (const Module& module : modules)
        for (std::string_view name : module.events) registry.add(name);
    return registry;
}

}  // namespace quelmo::core
