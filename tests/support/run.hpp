#pragma once
// Test helper: runs a task on the run time and waits for its result on the test thread.
#include <future>
#include <memory>
#include <type_traits>

#include "core/runtime.hpp"

namespace quelmo::test {

/// An exception that escapes the task is rethrown here, so the test sees it instead of hanging.
template <class T>
T run(core::Task<T> task) {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    core::spawn([](core::Task<T> t, std::shared_ptr<std::promise<T>> p) -> core::Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(t);
                p->set_value();
            } else {
                p->set_value(co_await std::move(t));
            }
        } catch (...) {
            p->set_exception(std::current_exception());
        }
    }(std::move(task), promise));
    return future.get();
}

}  // namespace quelmo::test
