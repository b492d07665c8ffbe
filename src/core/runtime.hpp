#pragma once
// The async run time: one io_context run by one worker thread per logical processor.
// Every command handler and module task is a coroutine started through `spawn`.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <functional>

namespace quelmo::core {

namespace asio = boost::asio;
template <class T = void>
using Task = asio::awaitable<T>;

/// The process-wide run time, started on first use.
asio::io_context& io();
asio::any_io_executor executor();

/// Worker count of the run time; must be called before first use (tests).
void set_worker_count(unsigned count);

/// Called when a task has ended: with null on success, or with the escaped exception
/// after the panic report and the standard message.
using TaskDone = std::function<void(std::exception_ptr)>;

/// Starts a detached task on the run time. An exception that escapes it is a panic: it is
/// reported (notice, usage event, panic.log), the standard message follows two seconds later,
/// and only this task ends.
void spawn(Task<void> task, TaskDone done = {});
/// The same on another executor (tests with their own io_context).
void spawn_on(const asio::any_io_executor& ex, Task<void> task, TaskDone done = {});

/// The panic path of a task that ended with an exception: the report now, the standard message
/// after the pause (on a timer of `ex`), then `done`.
void report_task_panic(const asio::any_io_executor& ex, std::exception_ptr error, TaskDone done = {});

/// Suspends the calling coroutine for the given time.
Task<void> sleep_for(std::chrono::steady_clock::duration duration);

}  // namespace quelmo::core
