#pragma once
// One thread of its own for a module whose calls block for as long as a device or a library
// takes (a bus driver, a VR runtime), so they never hold a run-time worker or the shared
// blocking pool. Jobs run one at a time, in the order given. Thread-safe.
//
//   core::WorkerThread thread("bus-driver");
//   int answer = co_await thread.run([] { return blocking_call(); });
#include <memory>
#include <type_traits>

#include "core/blocking.hpp"
#include "core/runtime.hpp"

namespace quelmo::core {

class WorkerThread {
public:
    /// `name` is the thread's name as tools such as top show it (at most 15 characters).
    explicit WorkerThread(const char* name);
    /// Does not wait: the thread ends by itself once the jobs already given have returned, so a
    /// call that never returns strands only its own thread.
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    asio::any_io_executor executor() const;

    /// Runs `fn` on this thread and gives its result (see `run_blocking_on`).
    template <class F>
    Task<std::invoke_result_t<F&>> run(F fn) const {
        return run_blocking_on(executor(), std::move(fn));
    }

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace quelmo::core
