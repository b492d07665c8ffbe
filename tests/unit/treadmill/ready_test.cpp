#include "treadmill/ready.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "support/run.hpp"

namespace quelmo::treadmill {
namespace {

// A task that reports `code`, or ends without a word when there is none.
core::Task<void> task_reporting(std::shared_ptr<ReadyChannel> channel, std::optional<std::string> code) {
    ReadyReport report(std::move(channel));
    if (code) report.send(*code);
    co_return;
}

core::Status started_with(std::optional<std::string> code) {
    core::TaskGroup group;
    const ReportingTask body = [code](std::shared_ptr<ReadyChannel> channel) {
        return task_reporting(std::move(channel), code);
    };
    auto status =
        test::run(start_reporting_task(group, body, "TREADMILL_DATA_SUBSCRIPTION_FAILED", "quelmo_lib::ftms"));
    // The report can come before the task has ended: the group outlives it, as a driver's does.
    EXPECT_TRUE(test::run(group.stop(std::chrono::seconds(5))));
    return status;
}

TEST(ReadyReport, TheTaskReportDecidesTheConnect) {
    EXPECT_TRUE(started_with(""));
    auto failed = started_with("SERVICE_NOT_FOUND");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "SERVICE_NOT_FOUND");
}

// A task that is gone without a word has not subscribed: the connect must not go on as if
// notifications were flowing.
TEST(ReadyReport, ATaskThatEndsWithoutReportingFailsTheConnect) {
    auto outcome = started_with(std::nullopt);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "TREADMILL_DATA_SUBSCRIPTION_FAILED");
}

}  // namespace
}  // namespace quelmo::treadmill
