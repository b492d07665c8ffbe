/*
 * Each WorkerThread starts one detached thread that runs a single-threaded asio io_context. The
 * work guard keeps run() from returning while the queue is empty, and the destructor only drops
 * that guard, so the thread exits after the jobs already queued and is the last holder of the
 * shared State.
 */
#include "core/worker_thread.hpp"

#include <pthread.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <string>
#include <thread>

namespace quelmo::core {

struct WorkerThread::State {
    asio::io_context io{1};
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
};

WorkerThread::WorkerThread(const char* name) : state_(std::make_shared<State>()) {
    // The thread keeps the state alive until its last job has returned.
    std::thread([state = state_, name = std::string(name).substr(0, 15)] {
        pthread_setname_np(pthread_self(), name.c_str());
        state->io.run();
    }).detach();
}

WorkerThread::~WorkerThread() { state_->work.reset(); }

asio::any_io_executor WorkerThread::executor() const { return state_->io.get_executor(); }

}  // namespace quelmo::core
