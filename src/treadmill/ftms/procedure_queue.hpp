#pragma once
// The turns of a control point's procedures. One procedure is in flight at a time and the others
// wait in the order they were asked, with two exceptions that keep a stop from waiting behind
// speeds the treadmill answers one connection interval late: at most one Set Target Speed waits
// (a newer one takes its place, so the belt gets the newest speed when the oldest waiting one
// would have gone), and a Stop drops every procedure still waiting and is the next in flight.
// The procedure in flight learns of a Stop that came after it, so it writes nothing more that
// the Stop should have overtaken. Thread-safe.
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>

#include "core/runtime.hpp"

namespace quelmo::ftms {

enum class ProcedureKind { Speed, Stop, Other };

class ProcedureQueue {
    struct Ticket;

public:
    /// A procedure's place in the queue: waiting, then in flight until the turn is destroyed,
    /// which hands the turn to the next waiting procedure (also when its task was cancelled).
    class Turn {
    public:
        Turn(Turn&& other) noexcept;
        Turn& operator=(Turn&&) = delete;
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        ~Turn();
        /// Waits until the procedure is in flight; false when it was dropped before ("SUPERSEDED").
        core::Task<bool> wait();
        /// A Stop was asked while this procedure was in flight.
        bool stop_came() const;

    private:
        friend class ProcedureQueue;
        Turn(ProcedureQueue* queue, std::shared_ptr<Ticket> ticket);
        ProcedureQueue* queue_;
        std::shared_ptr<Ticket> ticket_;
    };

    ProcedureQueue() = default;
    ProcedureQueue(const ProcedureQueue&) = delete;
    ProcedureQueue& operator=(const ProcedureQueue&) = delete;

    /// Joins the queue; `name` (a literal) names the procedure in the log lines of a drop.
    Turn join(ProcedureKind kind, std::string_view name);

private:
    void leave(const std::shared_ptr<Ticket>& ticket);

    std::mutex mutex_;
    std::shared_ptr<Ticket> in_flight_;            // guarded by mutex_
    std::deque<std::shared_ptr<Ticket>> waiting_;  // guarded by mutex_
};

}  // namespace quelmo::ftms
