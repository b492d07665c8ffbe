#include "processes/process_list.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "core/async_mutex.hpp"
#include "core/blocking.hpp"
#include "core/module.hpp"
#include "core/task_group.hpp"
#include "platform/process/process_table.hpp"

namespace quelmo::processes {
namespace {

using Snapshot = std::vector<platform::ProcessEntry>;

// Filled at creation, so a lookup before the first refresh already sees the processes.
core::Guarded<Snapshot>& process_list() {
    static core::Guarded<Snapshot> list(platform::read_process_table());
    return list;
}

core::TaskGroup& tasks() {
    static core::TaskGroup group;
    return group;
}

// Reading /proc blocks: it runs on the blocking pool, outside the lock.
core::Task<Snapshot> read_snapshot() { co_return co_await core::run_blocking(platform::read_process_table); }

core::Task<void> process_list_refresh_task() {
    for (;;) {
        Snapshot fresh = co_await read_snapshot();
        co_await process_list().store(std::move(fresh));
        co_await core::sleep_for(refresh_interval.get());
    }
}

core::Task<void> start() {
    start_process_refresh_task();
    co_return;
}

core::Task<void> stop() { co_await tasks().stop(core::kDefaultStopLimit); }

}  // namespace

void start_process_refresh_task() { tasks().spawn(process_list_refresh_task()); }

core::Task<bool> is_process_running(std::string_view name, bool refresh) {
    if (refresh) {
        Snapshot fresh = co_await read_snapshot();
        co_await process_list().store(std::move(fresh));
    }
    auto list = co_await process_list().lock();
    co_return std::any_of(list->begin(), list->end(), [name](const platform::ProcessEntry& entry) {
        return platform::process_name_matches(entry.name, name);
    });
}

core::Module module() { return {.name = "processes", .start = start, .stop = stop}; }

}  // namespace quelmo::processes
