#include "core/worker_thread.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <thread>

namespace quelmo::core {

struct WorkerThread::State {
    asio::io_context io{1};
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
};

WorkerThread::WorkerThread() : state_(std::make_shared<State>()) {
    // The thread keeps the state alive until its last job has returned.
    std::thread([state = state_] { state->io.run(); }).detach();
}

WorkerThread::~WorkerThread() { state_->work.reset(); }

asio::any_io_executor WorkerThread::executor() const { return state_->io.get_executor(); }

}  // namespace quelmo::core
