#pragma once
// The background tasks of a connection: the Treadmill Data task, the Fitness Machine Status
// task and the disconnect watch. Each ends by itself; none outlives its connection's use.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "bt/subscription_ready.hpp"
#include "core/result.hpp"
#include "ftms/state.hpp"

namespace quelmo::ftms {

using bt::ReadyChannel;
using bt::ReadyReport;
using bt::ReportingTask;

core::Task<void> treadmill_data_task(std::shared_ptr<Connection> connection, std::shared_ptr<ReadyChannel> ready);
core::Task<void> machine_status_task(std::shared_ptr<Connection> connection, std::shared_ptr<ReadyChannel> ready);
core::Task<void> watch_ftms_disconnect(std::shared_ptr<Connection> connection);

/// Pause before the disconnect watch subscribes again after its status stream failed or ended.
inline constexpr std::chrono::milliseconds kConnectionWatchRetry{1000};

}  // namespace quelmo::ftms
