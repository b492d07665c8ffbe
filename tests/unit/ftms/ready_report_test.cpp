/*
 * Checks that start_reporting_task waits for the started task's ready report and turns it into the
 * connect outcome. An empty code means success, a non-empty code becomes the error, and a task
 * that ends without reporting fails with the default code passed in.
 */
#include <gtest/gtest.h>

#include <future>

#include "core/runtime.hpp"
#include "ftms/tasks.hpp"

namespace quelmo::ftms {
namespace {

// Runs start_reporting_task on the core runtime and blocks the test thread on a promise, for at
// most 10 s, for the status it returns.
core::Status started_with(std::function<core::Task<void>(std::shared_ptr<ReadyChannel>)> body) {
    std::promise<core::Status> outcome;
    core::spawn([&]() -> core::Task<void> {
        outcome.set_value(co_await start_reporting_task(body, "TREADMILL_DATA_SUBSCRIPTION_FAILED"));
    }());
    auto future = outcome.get_future();
    EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return future.get();
}

TEST(ReadyReport, TheTaskReportDecidesTheConnect) {
    auto reports = [](std::string code) {
        return [code](std::shared_ptr<ReadyChannel> channel) -> core::Task<void> {
            ReadyReport report(std::move(channel));
            // An empty code is read as success; SERVICE_NOT_FOUND comes back unchanged as the
            // error.
            report.send(code);
            co_return;
        };
    };
    EXPECT_TRUE(started_with(reports("")));
    auto failed = started_with(reports("SERVICE_NOT_FOUND"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "SERVICE_NOT_FOUND");
}

// A task that is gone without a word has not subscribed: the connect must not go on as if
// notifications were flowing.
TEST(ReadyReport, ATaskThatEndsWithoutReportingFailsTheConnect) {
    auto silent = [](std::shared_ptr<ReadyChannel> channel) -> core::Task<void> {
        // The report goes out of scope unsent, and the connect then gets the default code.
        ReadyReport report(std::move(channel));
        co_return;
    };
    auto outcome = started_with(silent);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "TREADMILL_DATA_SUBSCRIPTION_FAILED");
}

}  // namespace
}  // namespace quelmo::ftms
