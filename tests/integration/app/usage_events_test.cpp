// Usage events as the running program sends them, against a loopback HTTP server.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>

#include "core/json_forms.hpp"
#include "support/child_process.hpp"
#include "support/console.hpp"
#include "support/loopback_http.hpp"
#include "support/temp_dir.hpp"
#include "support/xvfb_display.hpp"

namespace {

using namespace std::chrono_literals;
using quelmo::core::Json;
using quelmo::test::built_program;
using quelmo::test::ChildProcess;
using quelmo::test::Console;
using quelmo::test::HttpReply;
using quelmo::test::HttpRequestSeen;
using quelmo::test::LoopbackHttpServer;

std::vector<std::string> event_names(const HttpRequestSeen& request) {
    const Json body = Json::parse(request.body);
    std::vector<std::string> names;
    for (const auto& event : body.at("events")) names.push_back(event.at("event").get<std::string>());
    return names;
}

// The median round trip of a few ftms_get_state calls.
std::chrono::nanoseconds median_answer_time(Console& console) {
    std::vector<std::chrono::nanoseconds> times;
    for (int i = 0; i < 5; ++i) {
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(console.call("ftms_get_state", Json::object(), 5s), (Json{{"result", nullptr}}));
        times.push_back(std::chrono::steady_clock::now() - started);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// With a single worker, a send that blocked it would hold every command for the send's whole
// time limit (10 s).
TEST(UsageEvents, ASendToAServiceThatNeverAnswersDelaysNoCommand) {
    LoopbackHttpServer silent([](const auto&) { return HttpReply::silence(); });
    Console console({{"QUELMO_USAGE_ENDPOINT", silent.base_url()},
                     {"QUELMO_CONSOLE_WORKERS", "1"},
                     {"QUELMO_CONSOLE_USAGE_INTERVAL_MS", "500"}});
    const auto before = median_answer_time(console);
    ASSERT_TRUE(silent.wait_for_requests(1, 5s));
    const auto during = median_answer_time(console);
    EXPECT_LT(during - before, 50ms) << "before " << before.count() << " ns, during " << during.count() << " ns";
    EXPECT_EQ(silent.requests().size(), 1u);
}

// The start-up task records "app_started"; the exit records "app_exited" and sends the queue,
// with the bearer key, before the process ends.
TEST(UsageEvents, TheExitSendsAppExitedAfterAppStarted) {
    quelmo::test::XvfbDisplay display;
    quelmo::test::TempDir home;
    LoopbackHttpServer server([](const auto&) { return HttpReply::answer(200, ""); });
    ChildProcess quelmo({built_program("quelmo")}, {{"XDG_DATA_HOME", home.path.string()},
                                                    {"DISPLAY", display.name()},
                                                    {"WAYLAND_DISPLAY", ""},
                                                    {"NO_AT_BRIDGE", "1"},
                                                    {"QUELMO_USAGE_ENDPOINT", server.base_url() + "/batch"},
                                                    {"QUELMO_USAGE_KEY", "test-key"}});
    ASSERT_TRUE(quelmo.read_line(20s).has_value());
    quelmo.signal(SIGTERM);
    EXPECT_EQ(quelmo.wait(10s), 0);
    ASSERT_EQ(server.requests().size(), 1u);
    const HttpRequestSeen sent = server.requests()[0];
    EXPECT_EQ(sent.target, "/batch");
    EXPECT_EQ(sent.headers.at("authorization"), "Bearer test-key");
    EXPECT_EQ(event_names(sent), (std::vector<std::string>{"app_started", "app_exited"}));
}

}  // namespace
