/*
 * Orders control point procedures, one in flight at a time. Each join creates a Ticket shared by
 * the returned Turn and the queue; the mutex guards every ticket's state as well as in_flight_ and
 * waiting_. A ticket hears once on its one-slot channel: true when it becomes in flight, false
 * when it is dropped. Destroying a Turn calls leave, which takes the ticket out of the queue or,
 * if it was in flight, promotes the front waiting ticket and signals it.
 */
#include "treadmill/ftms/procedure_queue.hpp"

#include <algorithm>
#include <atomic>
#include <vector>

#include "core/channel.hpp"
#include "core/log.hpp"
#include "treadmill/ftms/identifiers.hpp"

namespace quelmo::ftms {

// stop_came is atomic because Turn::stop_came reads it without the queue's lock, while join sets
// it under that lock.
struct ProcedureQueue::Ticket {
    enum class State { Waiting, InFlight, Dropped, Done };
    Ticket(ProcedureKind k, std::string_view n) : kind(k), name(n) {}
    const ProcedureKind kind;
    const std::string_view name;
    State state = State::Waiting;  // guarded by the queue's mutex
    std::atomic<bool> stop_came{false};
    // Told once: true when the turn comes, false when the procedure is dropped.
    core::Channel<bool> turn{1};
};

namespace {

void log_dropped(std::string_view name, std::string_view reason) {
    core::log::debug(kOperationsTarget, "Dropped {}: {}", name, reason);
}

}  // namespace

ProcedureQueue::Turn::Turn(ProcedureQueue* queue, std::shared_ptr<Ticket> ticket)
    : queue_(queue), ticket_(std::move(ticket)) {}

ProcedureQueue::Turn::Turn(Turn&& other) noexcept
    : queue_(other.queue_), ticket_(std::exchange(other.ticket_, nullptr)) {}

ProcedureQueue::Turn::~Turn() {
    if (ticket_) queue_->leave(ticket_);
}

core::Task<bool> ProcedureQueue::Turn::wait() {
    // A missing value counts as dropped, the same as a false.
    const std::optional<bool> told = co_await ticket_->turn.receive();
    co_return told.value_or(false);
}

bool ProcedureQueue::Turn::stop_came() const { return ticket_->stop_came.load(); }

ProcedureQueue::Turn ProcedureQueue::join(ProcedureKind kind, std::string_view name) {
    auto ticket = std::make_shared<Ticket>(kind, name);
    std::vector<std::shared_ptr<Ticket>> dropped;
    std::string_view reason;
    {
        std::lock_guard lock(mutex_);
        bool placed = false;
        // A Stop drops everything waiting. If another procedure is in flight, the Stop is then
        // pushed onto the now-empty queue, so it is the next to run.
        if (kind == ProcedureKind::Stop) {
            // Nothing asked before the stop may reach the treadmill after it.
            dropped.assign(waiting_.begin(), waiting_.end());
            waiting_.clear();
            if (in_flight_) in_flight_->stop_came = true;
            reason = "a stop came after it";
        } else if (kind == ProcedureKind::Speed) {
            auto waiting_speed = std::find_if(waiting_.begin(), waiting_.end(), [](const auto& waiting) {
                return waiting->kind == ProcedureKind::Speed;
            });
            if (waiting_speed != waiting_.end()) {
                // The new speed takes the old one's slot in waiting_ and keeps its place in line;
                // placed stops it from being appended again.
                dropped.push_back(std::exchange(*waiting_speed, ticket));
                reason = "a newer speed took its place";
                placed = true;
            }
        }
        for (const auto& gone : dropped) gone->state = Ticket::State::Dropped;
        // When nothing is in flight, the new ticket runs at once, even right after a drop.
        if (!in_flight_) {
            ticket->state = Ticket::State::InFlight;
            in_flight_ = ticket;
            ticket->turn.try_send(true);
        } else if (!placed) {
            waiting_.push_back(ticket);
        }
    }
    // The dropped tickets are signalled and logged after the lock is released.
    for (const auto& gone : dropped) {
        gone->turn.try_send(false);
        log_dropped(gone->name, reason);
    }
    return Turn(this, std::move(ticket));
}

void ProcedureQueue::leave(const std::shared_ptr<Ticket>& ticket) {
    std::lock_guard lock(mutex_);
    // State decides the cleanup: a waiting ticket is erased, an in-flight ticket hands its turn
    // on, and a dropped or done ticket is no longer held by the queue.
    switch (ticket->state) {
        case Ticket::State::Waiting:
            // Its task ended before its turn came.
            std::erase(waiting_, ticket);
            break;
        case Ticket::State::InFlight:
            in_flight_ = nullptr;
            if (!waiting_.empty()) {
                in_flight_ = std::move(waiting_.front());
                waiting_.pop_front();
                in_flight_->state = Ticket::State::InFlight;
                in_flight_->turn.try_send(true);
            }
            break;
        case Ticket::State::Dropped:
        case Ticket::State::Done: break;
    }
    // Marking the ticket Done makes any later leave of the same ticket do nothing.
    ticket->state = Ticket::State::Done;
}

}  // namespace quelmo::ftms
