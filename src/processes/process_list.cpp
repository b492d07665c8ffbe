#include "processes/process_list.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "core/async_mutex.hpp"
#include "core/blocking.hpp"
#include "platform/process/process_table.hpp"

namespace quelmo::processes {
namespace {

struct Snapshot {
    platform::ProcessTable table;
    std::optional<std::chrono::steady_clock::time_point> read_at;  // none before the first read
    std::optional<int> last_pid;                                   // the last pid handed out when the table was read
};

// Looks at the pids handed out since the last read one by one when they are few (often none at
// all, or a few threads), and lists /proc only otherwise: a listing walks every thread's pid.
platform::ProcessTable read_table(const Snapshot& last, std::optional<int> last_pid) {
    const auto now = std::chrono::steady_clock::now();
    if (last.last_pid && last_pid) {
        if (auto table = platform::update_process_table(last.table, *last.last_pid, *last_pid, now))
            return std::move(*table);
    }
    return platform::read_process_table(last.table, now);
}

// Held through a read of the table, so lookups that come meanwhile wait for it and share it.
core::Guarded<Snapshot>& process_list() {
    static core::Guarded<Snapshot> list;
    return list;
}

}  // namespace

core::Task<bool> is_process_running(std::string_view name, bool refresh) {
    auto list = co_await process_list().lock();
    const auto now = std::chrono::steady_clock::now();
    if (refresh || !list->read_at || now - *list->read_at > max_snapshot_age.get()) {
        // Reading /proc blocks: it runs on the blocking pool. The new read starts from the last;
        // the lock, held meanwhile, keeps that as it is. The last pid is taken first, so a
        // process that starts while the table is read is looked at by the next read.
        const Snapshot& last = *list;
        const auto read = [&last] {
            const std::optional<int> last_pid = platform::last_pid_handed_out();
            return std::pair(read_table(last, last_pid), last_pid);
        };
        auto [table, last_pid] = co_await core::run_blocking(read);
        list->table = std::move(table);
        list->last_pid = last_pid;
        list->read_at = std::chrono::steady_clock::now();
    }
    co_return std::any_of(list->table.begin(), list->table.end(), [name](const platform::ProcessEntry& entry) {
        return platform::process_name_matches(entry.name, name);
    });
}

}  // namespace quelmo::processes
