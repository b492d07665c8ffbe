#include "processes/process_list.hpp"

#include <algorithm>
#include <optional>

#include "core/async_mutex.hpp"
#include "core/blocking.hpp"
#include "platform/process/process_table.hpp"

namespace quelmo::processes {
namespace {

struct Snapshot {
    platform::ProcessTable table;
    std::optional<std::chrono::steady_clock::time_point> read_at;  // none before the first read
};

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
        // Reading /proc blocks: it runs on the blocking pool. The new read reuses the names of
        // the last; the lock, held meanwhile, keeps that table as it is.
        const platform::ProcessTable& previous = list->table;
        const auto read = [&previous] {
            return platform::read_process_table(previous, std::chrono::steady_clock::now());
        };
        list->table = co_await core::run_blocking(read);
        list->read_at = std::chrono::steady_clock::now();
    }
    co_return std::any_of(list->table.begin(), list->table.end(), [name](const platform::ProcessEntry& entry) {
        return platform::process_name_matches(entry.name, name);
    });
}

}  // namespace quelmo::processes
