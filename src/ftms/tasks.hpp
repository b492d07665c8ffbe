#pragma once
// The background tasks of a connection: the Treadmill Data task, the Fitness Machine Status
// task and the disconnect watch. Each ends by itself; none outlives its connection's use.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/channel.hpp"
#include "core/result.hpp"
#include "ftms/state.hpp"

namespace quelmo::ftms {

/// A task's one report to the connect that started it: an empty text when its subscription
/// works, otherwise the error code.
using ReadyChannel = core::Channel<std::string>;

/// The task side of the hand-shake. A task that ends without reporting closes the channel,
/// so the connect never waits for a task that is gone.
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

/// Starts a task and waits for its report. A task that ended without reporting has not
/// subscribed: the connect fails with `unreported_code`.
using ReportingTask = std::function<core::Task<void>(std::shared_ptr<ReadyChannel>)>;
core::Task<core::Status> start_reporting_task(ReportingTask body, std::string_view unreported_code);

core::Task<void> treadmill_data_task(std::shared_ptr<Connection> connection, std::shared_ptr<ReadyChannel> ready);
core::Task<void> machine_status_task(std::shared_ptr<Connection> connection, std::shared_ptr<ReadyChannel> ready);
core::Task<void> watch_ftms_disconnect(std::shared_ptr<Connection> connection);

/// Pause before the disconnect watch subscribes again after its status stream failed or ended.
inline constexpr std::chrono::milliseconds kConnectionWatchRetry{1000};

}  // namespace quelmo::ftms
