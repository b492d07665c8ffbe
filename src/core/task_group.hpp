#pragma once
// The background tasks of one module, so that its stop can end them: `stop` cancels every task
// of the group and waits, for a bounded time, until all have ended. Thread-safe.
//
// Each task runs on a strand of its own and the cancellation is delivered on that strand: Asio's
// cancellation signal is not safe against an operation being set up on another thread.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "core/channel.hpp"
#include "core/runtime.hpp"

namespace quelmo::core {

class TaskGroup {
public:
    TaskGroup() = default;
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    /// Starts a task of the group. An exception that escapes it is a panic, as for every task;
    /// the cancellation that `stop` delivers ends it quietly. A task started while a stop runs is
    /// cancelled at once.
    void spawn(Task<void> task);
    /// The same on another executor (a thread of the task's own).
    void spawn(Task<void> task, const asio::any_io_executor& ex);

    /// Cancels every running task and waits until all have ended, or `limit` has passed; true
    /// when all ended. The group can be used again afterwards.
    Task<bool> stop(std::chrono::steady_clock::duration limit);

    /// Tasks still running.
    std::size_t size() const;

private:
    struct Member;
    void finished(std::uint64_t id);

    mutable std::mutex mutex_;
    std::map<std::uint64_t, std::shared_ptr<Member>> running_;
    std::uint64_t next_id_ = 0;
    int stopping_ = 0;
    std::vector<std::shared_ptr<Channel<bool>>> idle_waiters_;
};

}  // namespace quelmo::core
