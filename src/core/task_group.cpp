/*
 * Keeps each task of a group in running_ under a numeric id, with a Member holding its strand,
 * cancellation signal and cancelled mark. spawn registers the member, then co_spawns the task on
 * its strand with the signal's slot bound to a completion handler that reports unexpected
 * exceptions and calls finished. finished wakes stop's channels once running_ is empty, and stop
 * races that wake-up against its limit with with_timeout.
 */
#include "core/task_group.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/system_error.hpp>

#include "core/timeout.hpp"

namespace quelmo::core {

struct TaskGroup::Member {
    explicit Member(asio::strand<asio::any_io_executor> s) : strand(std::move(s)) {}
    asio::strand<asio::any_io_executor> strand;
    asio::cancellation_signal signal;
    bool cancelled = false;  // guarded by the group's mutex

    void cancel(const std::shared_ptr<Member>& self) {
        asio::post(strand, [self] { self->signal.emit(asio::cancellation_type::terminal); });
    }
};

namespace {

bool is_cancellation(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const boost::system::system_error& e) {
        return e.code() == asio::error::operation_aborted;
    } catch (...) {
        return false;
    }
}

}  // namespace

void TaskGroup::spawn(Task<void> task) { spawn(std::move(task), executor()); }

void TaskGroup::spawn(Task<void> task, const asio::any_io_executor& ex) {
    auto member = std::make_shared<Member>(asio::make_strand(ex));
    std::uint64_t id = 0;
    bool cancel_now = false;
    {
        std::lock_guard lock(mutex_);
        id = next_id_++;
        running_.emplace(id, member);
        // stopping_ counts overlapping stops, so a new task is marked cancelled until the last of
        // them ends.
        cancel_now = member->cancelled = stopping_ > 0;
    }
    auto on_end = [this, id, member](std::exception_ptr error) {
        bool cancelled = false;
        {
            std::lock_guard lock(mutex_);
            cancelled = member->cancelled;
        }
        // operation_aborted is quiet only when the group cancelled the task; any other exception,
        // or an abort the task met by itself, takes the panic path.
        if (error && !(cancelled && is_cancellation(error))) {
            report_task_panic(member->strand, error);
        }
        finished(id);
    };
    asio::co_spawn(member->strand, std::move(task), asio::bind_cancellation_slot(member->signal.slot(), on_end));
    // The cancel comes after co_spawn so the signal's slot is already connected when the emit
    // runs.
    if (cancel_now) member->cancel(member);
}

void TaskGroup::finished(std::uint64_t id) {
    std::vector<std::shared_ptr<Channel<bool>>> wake;
    {
        std::lock_guard lock(mutex_);
        running_.erase(id);
        // Swapping the waiters out lets try_send run outside the lock.
        if (running_.empty()) wake.swap(idle_waiters_);
    }
    for (auto& waiter : wake) waiter->try_send(true);
}

Task<bool> TaskGroup::stop(std::chrono::steady_clock::duration limit) {
    auto idle = std::make_shared<Channel<bool>>(1);
    {
        std::lock_guard lock(mutex_);
        if (running_.empty()) co_return true;
        ++stopping_;
        idle_waiters_.push_back(idle);
        for (auto& [id, member] : running_) {
            member->cancelled = true;
            member->cancel(member);
        }
    }
    auto ended = co_await with_timeout(idle->receive(), limit);
    {
        std::lock_guard lock(mutex_);
        --stopping_;
        // On timeout finished never swapped this waiter out, so it is removed here; after a
        // wake-up it is already gone.
        std::erase(idle_waiters_, idle);
    }
    co_return ended.has_value();
}

std::size_t TaskGroup::size() const {
    std::lock_guard lock(mutex_);
    return running_.size();
}

}  // namespace quelmo::core
