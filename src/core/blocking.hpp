#pragma once
// Work that must block (a file-system scan, a call into a library that waits) runs on a small
// pool of its own, never on a run-time worker; the awaiting task resumes on its own executor.
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include "core/runtime.hpp"

namespace quelmo::core {

/// The executor of the blocking pool (a few threads, started on first use, never stopped).
asio::any_io_executor blocking_executor();

/// Runs `fn` on the threads of `pool` and gives its result; an exception it throws is rethrown
/// here. The job cannot be cancelled: a cancelled task learns of it at its next suspension after
/// the job has ended.
template <class F>
Task<std::invoke_result_t<F&>> run_blocking_on(asio::any_io_executor pool, F fn) {
    using R = std::invoke_result_t<F&>;
    using Outcome = std::conditional_t<std::is_void_v<R>, bool, std::optional<R>>;
    auto initiate = [](auto handler, asio::any_io_executor where, F job) {
        asio::post(where, [handler = std::move(handler), job = std::move(job)]() mutable {
            std::exception_ptr error;
            Outcome outcome{};
            try {
                if constexpr (std::is_void_v<R>) {
                    job();
                } else {
                    outcome.emplace(job());
                }
            } catch (...) {
                error = std::current_exception();
            }
            auto home = asio::get_associated_executor(handler, executor());
            asio::post(home, [handler = std::move(handler), error, outcome = std::move(outcome)]() mutable {
                std::move(handler)(error, std::move(outcome));
            });
        });
    };
    // Named, not a temporary of the co_await expression (docs/architecture.md, co_await temporaries).
    auto operation = asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, Outcome)>(
        initiate, asio::use_awaitable, std::move(pool), std::move(fn));
    Outcome outcome = co_await std::move(operation);
    if constexpr (!std::is_void_v<R>) co_return std::move(*outcome);
}

/// Runs `fn` on the blocking pool, as `run_blocking_on`.
template <class F>
Task<std::invoke_result_t<F&>> run_blocking(F fn) {
    return run_blocking_on(blocking_executor(), std::move(fn));
}

}  // namespace quelmo::core
