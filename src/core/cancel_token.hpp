#pragma once
// A cancellation token: one side cancels, every copy sees it. Copies share one flag; a task
// that polls holds its own copy. Thread-safe.
#include <atomic>
#include <memory>

namespace quelmo::core {

class CancelToken {
public:
    CancelToken() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
    void cancel() { flag_->store(true, std::memory_order_release); }
    bool cancelled() const { return flag_->load(std::memory_order_acquire); }

private:
    std::shared_ptr<std::atomic<bool>> flag_;
};

}  // namespace quelmo::core
