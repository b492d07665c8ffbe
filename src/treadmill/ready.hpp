#pragma once
// The readiness hand-shake between a treadmill connect and a background task it starts: the task
// sends one text, empty when its subscription works, otherwise the code the connect fails with.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/channel.hpp"
#include "core/result.hpp"
#include "core/task_group.hpp"

namespace quelmo::treadmill {

using ReadyChannel = core::Channel<std::string>;

/// The task side. A task that ends without reporting closes the channel, so the connect never
/// waits for a task that is gone.
class ReadyReport {
public:
    explicit ReadyReport(std::shared_ptr<ReadyChannel> channel) : channel_(std::move(channel)) {}
    ReadyReport(const ReadyReport&) = delete;
    ReadyReport& operator=(const ReadyReport&) = delete;
    ~ReadyReport();
    void send(std::string code);

private:
    std::shared_ptr<ReadyChannel> channel_;
    bool sent_ = false;
};

/// Starts a task in `group` and waits for its report. A task that ended without reporting has
/// not subscribed: the connect fails with `unreported_code` (logged under `log_target`).
using ReportingTask = std::function<core::Task<void>(std::shared_ptr<ReadyChannel>)>;
core::Task<core::Status> start_reporting_task(core::TaskGroup& group, ReportingTask body,
                                              std::string_view unreported_code, std::string_view log_target);

}  // namespace quelmo::treadmill
