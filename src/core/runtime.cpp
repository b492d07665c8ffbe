#include "core/runtime.hpp"

#include <pthread.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/panic.hpp"

namespace quelmo::core {
namespace {

std::atomic<unsigned> g_worker_count{0};

class Runtime {
public:
    Runtime() : work_(asio::make_work_guard(io_)) {
        unsigned count = g_worker_count.load();
        if (count == 0) count = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < count; ++i) {
            // Workers live as long as the process; the run time is never torn down: modules
            // stop their own tasks at exit, and the process then ends with the workers idle.
            std::thread([this, i] {
                const std::string name = "quelmo-worker-" + std::to_string(i);
                pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
                io_.run();
            }).detach();
        }
    }
    asio::io_context& io() { return io_; }

private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
};

Runtime& runtime() {
    // Leaked on purpose: detached workers may still run while static destructors do.
    static Runtime* instance = new Runtime();
    return *instance;
}

}  // namespace

void report_task_panic(const asio::any_io_executor& ex, std::exception_ptr error, TaskDone done) {
    PanicInfo info = panic_info(error);
    report_panic(info);
    // The standard message follows after a pause; a timer keeps the worker free meanwhile.
    auto timer = std::make_shared<asio::steady_timer>(ex, kPanicMessageDelay);
    timer->async_wait([timer, info = std::move(info), error, done = std::move(done)](auto) {
        print_standard_panic_message(info);
        if (done) done(error);
    });
}

asio::io_context& io() { return runtime().io(); }
asio::any_io_executor executor() { return runtime().io().get_executor(); }

void set_worker_count(unsigned count) { g_worker_count = count; }

void spawn_on(const asio::any_io_executor& ex, Task<void> task, TaskDone done) {
    asio::co_spawn(ex, std::move(task), [ex, done = std::move(done)](std::exception_ptr error) mutable {
        if (!error) {
            if (done) done(nullptr);
            return;
        }
        report_task_panic(ex, error, std::move(done));
    });
}

void spawn(Task<void> task, TaskDone done) { spawn_on(executor(), std::move(task), std::move(done)); }

Task<void> sleep_for(std::chrono::steady_clock::duration duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace quelmo::core
