#include "platform/notifications/notifications.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "platform/desktop/session_bus.hpp"
#include "support/child_process.hpp"
#include "support/run.hpp"

namespace quelmo::platform::notifications {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A private session bus for this test process; the notification server is python-dbusmock's
// notification_daemon template, which logs each call it receives.
class NotificationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        bus_ = std::make_unique<test::ChildProcess>(
            std::vector<std::string>{"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"});
        auto address = bus_->read_line(5s);
        ASSERT_TRUE(address && !address->empty()) << bus_->read_stderr();
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
        log_ = fs::temp_directory_path() / ("quelmo-notify-" + std::to_string(::getpid()) + ".log");
        fs::remove(log_);
    }
    void TearDown() override {
        server_.reset();
        bus_.reset();
        fs::remove(log_);
    }

    void start_server() {
        server_ = std::make_unique<test::ChildProcess>(std::vector<std::string>{
            "/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon", "-l", log_.string()});
        for (int i = 0; i < 100 && !test::run(server_present()); ++i) std::this_thread::sleep_for(50ms);
    }

    // The bus answers, then stops: a call made now runs out of the 300 ms it is given and is
    // left pending on the connection.
    void stop_the_bus_after_it_answered() {
        start_server();
        ASSERT_TRUE(test::run(server_present()));
        call_limit.set(300ms);
        bus_->signal(SIGSTOP);
    }
    void resume_the_bus() {
        bus_->signal(SIGCONT);
        call_limit.reset();
    }

    std::string log() const {
        std::ifstream in(log_);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    std::unique_ptr<test::ChildProcess> bus_;
    std::unique_ptr<test::ChildProcess> server_;
    fs::path log_;
};

TEST_F(NotificationsTest, NotifyCarriesTheAppNameSummaryAndBody) {
    start_server();
    ASSERT_TRUE(test::run(server_present()));
    auto sent = test::run(notify("Quelmo", "Step Milestone!", "You walked 1000 steps"));
    ASSERT_TRUE(sent.ok()) << sent.error();
    EXPECT_NE(log().find("Notify \"Quelmo\" 0 \"\" \"Step Milestone!\" \"You walked 1000 steps\""), std::string::npos)
        << log();
}

TEST_F(NotificationsTest, WithoutAServerThereIsNoPermissionAndNotifyFails) {
    EXPECT_FALSE(test::run(server_present()));
    EXPECT_FALSE(test::run(notify("Quelmo", "title", "")).ok());
}

TEST_F(NotificationsTest, ACallToABusThatStopsAnsweringEndsAtTheTimeLimit) {
    ASSERT_NO_FATAL_FAILURE(stop_the_bus_after_it_answered());
    auto sent = test::run(notify("Quelmo", "title", "body"));
    const bool present = test::run(server_present());
    resume_the_bus();
    EXPECT_EQ(sent.ok() ? "" : sent.error(), kNoAnswer);  // not the bus's own limit, which is longer
    EXPECT_FALSE(present);
}

TEST_F(NotificationsTest, ClosingTheConnectionWithACallLeftPendingEndsInTimeAndTheNextCallConnectsAnew) {
    ASSERT_NO_FATAL_FAILURE(stop_the_bus_after_it_answered());
    auto sent = test::run(notify("Quelmo", "title", "body"));
    // The call that ran out of time is still pending on the connection, and the bus does not
    // answer: the loop stops and the call is released all the same.
    auto closed = std::async(std::launch::async, desktop::close_session_bus);
    const auto closing = closed.wait_for(desktop::kLoopStopLimit + 5s);
    resume_the_bus();
    EXPECT_EQ(sent.ok() ? "" : sent.error(), kNoAnswer);
    ASSERT_EQ(closing, std::future_status::ready);
    auto again = test::run(notify("Quelmo", "again", ""));
    EXPECT_TRUE(again.ok()) << again.error();
}

TEST_F(NotificationsTest, ACallWaitingWhenTheConnectionClosesEndsThenNotAtItsTimeLimit) {
    start_server();
    ASSERT_TRUE(test::run(server_present()));
    // From now on the server takes a notification and answers it only a minute later.
    test::ChildProcess slow_server({"/usr/bin/dbus-send", "--session", "--print-reply",
                                    "--dest=org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                    "org.freedesktop.DBus.Mock.AddMethod", "string:org.freedesktop.Notifications",
                                    "string:Notify", "string:susssasa{sv}i", "string:u", "string:time.sleep(60)"});
    ASSERT_EQ(slow_server.wait(10s), 0) << slow_server.read_stderr();
    auto waiting = std::async(std::launch::async, [] { return test::run(notify("Quelmo", "title", "body")); });
    for (int i = 0; i < 200 && log().find("Notify \"Quelmo\"") == std::string::npos; ++i)
        std::this_thread::sleep_for(50ms);
    ASSERT_NE(log().find("Notify \"Quelmo\""), std::string::npos) << log();
    desktop::close_session_bus();
    auto sent = waiting.get();
    EXPECT_EQ(sent.ok() ? "" : sent.error(), "the session bus connection was closed");
}

TEST(Notifications, WithoutASessionBusThereIsNoPermission) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    EXPECT_FALSE(test::run(server_present()));
    EXPECT_EQ(test::run(notify("Quelmo", "title", "body")).error(), "no session bus");
}

}  // namespace
}  // namespace quelmo::platform::notifications
