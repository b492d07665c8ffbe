// The usage-events client against a loopback HTTP server: the batch body, the bearer key, the
// background send, and what happens when there is nowhere to send or the service fails.
#include "platform/usage_events/usage_events.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "support/log_lines.hpp"
#include "support/loopback_http.hpp"
#include "support/run.hpp"

namespace {

using namespace std::chrono_literals;
using quelmo::core::Json;
using quelmo::platform::UsageEvents;
using quelmo::test::HttpReply;
using quelmo::test::LoopbackHttpServer;
using quelmo::test::run;

// Every request to this server gets the given status and an empty body, whatever its method,
// target or body.
LoopbackHttpServer answering(int status) {
    return LoopbackHttpServer([status](const auto&) { return HttpReply::answer(status, ""); });
}

// Wall-clock milliseconds since the epoch, the scale the test compares each event's timestamp
// against.
std::int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Collects the "event" field of each entry in the body's "events" array, in order. at() throws if
// either key is missing, so a body without them fails the test rather than yielding an empty list.
std::vector<std::string> names(const Json& body) {
    std::vector<std::string> out;
    for (const auto& event : body.at("events")) out.push_back(event.at("event").get<std::string>());
    return out;
}

template <class T>
struct Shortened {
    // Sets the tunable on construction and calls reset() when the guard leaves scope, so a
    // shortened value ends with the test even when an assertion returns early.
    Shortened(quelmo::core::Tunable<T>& shortened, T value) : tunable(shortened) { tunable.set(value); }
    ~Shortened() { tunable.reset(); }
    quelmo::core::Tunable<T>& tunable;
};

TEST(UsageEvents, SendsQueuedEventsInTheBackgroundAsOneBatchWithTheBearerKey) {
    // A 50 ms interval lets the background sends arrive well within the waits below.
    Shortened interval(quelmo::platform::usage_send_interval, std::chrono::milliseconds(50));
    auto server = answering(200);
    UsageEvents events(server.base_url() + "/v1/batch", "key-123");
    // Taken before the first record(), so the event's timestamp must lie between this and a
    // reading taken after the request arrived.
    const std::int64_t before = now_ms();
    events.record("app_started", Json{{"flavour", "Release"}});
    events.record("native_panic", Json{{"info", "boom (src/x.cpp:1:2)"}});
    // Both events are queued before sending starts, so the first request is expected to carry them
    // together as one batch of two.
    events.start_periodic_send();

    ASSERT_TRUE(server.wait_for_requests(1));
    const auto first = server.requests().at(0);
    EXPECT_EQ(first.method, "POST");
    EXPECT_EQ(first.target, "/v1/batch");
    EXPECT_EQ(first.headers.at("authorization"), "Bearer key-123");
    EXPECT_EQ(first.headers.at("content-type"), "application/json");
    const Json body = Json::parse(first.body);
    // The run id must look like a version-4 UUID in lower-case hex: the pattern fixes the version
    // digit to 4 and the variant digit to one of 8, 9, a or b.
    EXPECT_TRUE(std::regex_match(body.at("run_id").get<std::string>(),
                                 std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << body;
    EXPECT_EQ(body.at("app"), (Json{{"name", "Quelmo"}, {"version", QUELMO_VERSION}}));
    ASSERT_EQ(body.at("events").size(), 2u);
    EXPECT_EQ(body["events"][0]["event"], "app_started");
    EXPECT_EQ(body["events"][0]["properties"], (Json{{"flavour", "Release"}}));
    EXPECT_EQ(body["events"][1]["properties"], (Json{{"info", "boom (src/x.cpp:1:2)"}}));
    const std::int64_t stamp = body["events"][0]["timestamp"].get<std::int64_t>();
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, now_ms());

    // The next send carries only what came since, under the same run id; an empty queue sends
    // nothing.
    events.record("app_exited");
    ASSERT_TRUE(server.wait_for_requests(2));
    const Json second = Json::parse(server.requests().at(1).body);
    EXPECT_EQ(names(second), std::vector<std::string>{"app_exited"});
    // An event recorded without properties arrives with "properties" set to null.
    EXPECT_EQ(second["events"][0]["properties"], nullptr);
    EXPECT_EQ(second["run_id"], body["run_id"]);
    // 300 ms covers about six 50 ms periods; no third request in that time shows that an empty
    // queue sends nothing.
    EXPECT_FALSE(server.wait_for_requests(3, 300ms));
    run(events.stop_periodic_send());
}

TEST(UsageEvents, ExitSendBlocksUntilSentAndGoesWithoutKeyWhenNoneIsSet) {
    auto server = answering(200);
    // An empty key is expected to leave out the authorization header altogether.
    UsageEvents events(server.base_url(), "");
    events.record("app_exited");
    events.send_now();
    // Checked at once with no wait: send_now is expected to return only after the server has the
    // request.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].headers.count("authorization"), 0u);
    EXPECT_EQ(names(Json::parse(server.requests()[0].body)), std::vector<std::string>{"app_exited"});
    // The queue is empty after the blocking send, so nothing would go out twice.
    EXPECT_TRUE(events.queued().empty());
}

TEST(UsageEvents, WithoutEndpointEventsAreDroppedWithADebugLine) {
    quelmo::test::LogLines logs;
    // An empty endpoint: the two events are dropped at send_now, and the debug line reports their
    // count, 2.
    UsageEvents events("", "key");
    events.record("app_started");
    events.record("app_exited");
    events.send_now();
    EXPECT_TRUE(events.queued().empty());
    EXPECT_TRUE(
        logs.saw("[quelmo_lib][DEBUG] Usage events dropped: no usage-events endpoint is configured (2 events)"));
}

TEST(UsageEvents, AFailedSendIsLoggedAndTheExitWaitsForASendInFlightWithinTheLimit) {
    quelmo::test::LogLines logs;
    {
        // Scoped so this server and client are gone before the second part starts.
        auto failing = answering(500);
        UsageEvents events(failing.base_url(), "k");
        events.record("app_started");
        // run() waits for the send to finish, so the failure is logged by the time the next line
        // checks for it.
        run(events.send());
        EXPECT_TRUE(logs.saw("[quelmo_lib][DEBUG] Sending usage events failed: HTTP status 500"));
    }
    Shortened limit(quelmo::platform::usage_send_limit, std::chrono::milliseconds(500));
    // This server never answers, so a send to it stays in flight until the client's limit ends it.
    LoopbackHttpServer silent([](const auto&) { return HttpReply::silence(); });
    // Kept to the process's end, as the app's is: on a busy machine the send in flight may end
    // after the exit's wait has given up, and it then still counts itself out.
    static UsageEvents* const kept = new UsageEvents(silent.base_url(), "k");
    UsageEvents& events = *kept;
    events.record("app_started");
    // Started without being awaited, so the send is still running while send_now below begins.
    quelmo::core::spawn(events.send());
    // Waiting for the request makes sure the send is in flight before send_now is called.
    ASSERT_TRUE(silent.wait_for_requests(1));
    // Nothing queued, but the background batch is still on its way: the exit waits for it.
    const auto started = std::chrono::steady_clock::now();
    events.send_now();
    const auto waited = std::chrono::steady_clock::now() - started;
    // The lower bound, below the 500 ms limit, shows send_now waited for the send in flight
    // instead of returning on an empty queue; the 3 s bound shows it did not wait without end.
    EXPECT_GE(waited, 200ms);
    EXPECT_LT(waited, 3s);
    EXPECT_TRUE(logs.saw_containing("[quelmo_lib][DEBUG] Sending usage events failed: Timeout was reached"));
}

}  // namespace
