/*
 * Keeps one shared snapshot of the process table behind an async mutex. A spawned loop re-reads it
 * every kProcessRefreshInterval, and is_process_running scans it by exact name, optionally
 * re-reading it first. Both take the mutex, so a lookup never sees a vector halfway through
 * replacement.
 */
#include "utils/process_list.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "core/async_mutex.hpp"
#include "platform/process/process_table.hpp"

namespace quelmo::utils {
namespace {

struct ProcessList {
    core::AsyncMutex mutex;
    std::vector<platform::ProcessEntry> snapshot = platform::read_process_table();
};

// Filled at creation, so a lookup before the first refresh already sees the processes.
ProcessList& process_list() {
    static ProcessList list;
    return list;
}

core::Task<void> process_list_refresh_task() {
    for (;;) {
        {
            auto& list = process_list();
            // The lock lives only inside this block, so it is released before the sleep and
            // lookups are never blocked for the whole interval.
            auto guard = co_await list.mutex.lock();
            list.snapshot = platform::read_process_table();
        }
        co_await core::sleep_for(kProcessRefreshInterval);
    }
}

}  // namespace

void start_process_refresh_task() { core::spawn(process_list_refresh_task()); }

core::Task<bool> is_process_running(std::string_view name, bool refresh) {
    auto& list = process_list();
    auto guard = co_await list.mutex.lock();
    if (refresh) list.snapshot = platform::read_process_table();
    co_return std::any_of(list.snapshot.begin(), list.snapshot.end(),
                          [name](const platform::ProcessEntry& entry) { return entry.name == name; });
}

}  // namespace quelmo::utils
