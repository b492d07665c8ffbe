/*
 * Carries out the readiness hand-shake: start_reporting_task spawns the task with a one-slot
 * channel and waits; a closed channel becomes `unreported_code`, a non-empty text becomes that
 * error code, an empty one success.
 */
#include "treadmill/ready.hpp"

#include "core/log.hpp"

namespace quelmo::treadmill {

ReadyReport::~ReadyReport() {
    // A failed try_send leaves sent_ false, so the channel still closes here and the waiting
    // connect ends.
    if (!sent_) channel_->close();
}

void ReadyReport::send(std::string code) {
    // The connect waits for this one message and the channel has room for it.
    sent_ = channel_->try_send(std::move(code));
}

core::Task<core::Status> start_reporting_task(core::TaskGroup& group, ReportingTask body,
                                              std::string_view unreported_code, std::string_view log_target) {
    auto ready = std::make_shared<ReadyChannel>(1);
    group.spawn(body(ready));
    auto code = co_await ready->receive();
    if (!code) {
        core::log::error(log_target, "{}: the task ended without reporting", unreported_code);
        co_return core::err(std::string(unreported_code));
    }
    if (!code->empty()) co_return core::err(*code);
    co_return core::Status{};
}

}  // namespace quelmo::treadmill
