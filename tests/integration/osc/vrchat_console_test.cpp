// Whether VRChat answers, and the avatar parameters kept in step with it: quelmo-console with the
// fake mDNS helper announcing a loopback HTTP server as VRChat's OSCQuery endpoint and a UDP peer
// as its OSC port.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/console.hpp"
#include "support/fake_mdns.hpp"
#include "support/loopback_http.hpp"
#include "support/udp_peer.hpp"

using quelmo::core::Json;
using quelmo::test::Console;
using quelmo::test::HttpReply;
using quelmo::test::HttpRequestSeen;
using quelmo::test::LoopbackHttpServer;
using quelmo::test::UdpPeer;
using namespace std::chrono_literals;

namespace {

const std::string kAvailable = "vr-chat-osc-available-updated-event";

Json result(Json value) { return Json{{"result", std::move(value)}}; }

// VRChat: its OSC port and its OSCQuery endpoint, whose host information answers `status`. Its
// HTTP server keeps connections open between requests, as VRChat's does.
struct FakeVRChat {
    std::atomic<int> status{200};
    UdpPeer osc;
    LoopbackHttpServer oscquery{[this](const HttpRequestSeen& request) {
        const bool host_info = request.target == "/?HOST_INFO";
        return HttpReply::kept_answer(host_info ? status.load() : 404, host_info ? R"({"NAME":"VRChat"})" : "");
    }};

    std::map<std::string, std::string> env() const {
        return {{"QUELMO_MDNS_HELPER", quelmo::test::kFakeMdnsHelper},
                {"FAKE_MDNS_OUTPUT", "VRC_OSC_ADDR_DISCOVERY " + osc.address() + "\\nVRC_OSCQUERY_ADDR_DISCOVERY " +
                                         "127.0.0.1:" + std::to_string(oscquery.port()) + "\\n"},
                {"FAKE_MDNS_REPEAT", "1"}};
    }

    // The OSC addresses of the datagrams that arrive within `span`, in order.
    std::vector<std::string> arriving(std::chrono::milliseconds span) {
        std::vector<std::string> addresses;
        const auto end = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < end)
            if (auto datagram = osc.next()) addresses.push_back(datagram->substr(0, datagram->find('\0')));
        return addresses;
    }
};

long availability_events(const Console& console) {
    return std::count_if(console.pending_events().begin(), console.pending_events().end(),
                         [](const Json& line) { return line.value("event", "") == kAvailable; });
}

Json parameters(std::vector<std::string> addresses, std::vector<std::string> types, std::vector<std::string> values) {
    return Json{{"addresses", std::move(addresses)}, {"types", std::move(types)}, {"values", std::move(values)}};
}

}  // namespace

// The answer follows the host information (a success with content; 204 and 404 are no answer),
// and only its changes go to the UI, while the probes go on every 1.1 s, on the one connection
// the server keeps open.
TEST(VRChatConsole, AvailabilityFollowsTheHostInformationAndOnlyChangesAreSent) {
    FakeVRChat vrchat;
    Console console(vrchat.env());
    EXPECT_EQ(console.call("get_vrchat_osc_available"), result(false));
    ASSERT_EQ(console.next_event(kAvailable, 10s)["payload"], true);
    EXPECT_EQ(console.call("get_vrchat_osc_available"), result(true));

    const std::size_t probes = vrchat.oscquery.requests().size();
    console.drain(3500ms);
    EXPECT_EQ(availability_events(console), 0) << "an unchanged answer is not sent again";
    EXPECT_GE(vrchat.oscquery.requests().size() - probes, 2u);
    EXPECT_EQ(vrchat.oscquery.connections(), 1) << "the probes share one connection";

    for (const auto& [status, available] : {std::pair{204, false}, {200, true}, {404, false}}) {
        vrchat.status = status;
        EXPECT_EQ(console.next_event(kAvailable, 5s)["payload"], available) << status;
    }
}

// The list goes at once and then every second, in order, while VRChat answers; each send is
// logged at Info when its value changed and at Debug when it repeats; a round ends at a message
// that cannot go.
TEST(VRChatConsole, AvatarParametersGoAtOnceThenEverySecondWhileVRChatAnswers) {
    FakeVRChat vrchat;
    Console console(vrchat.env(), {"--debug"});
    ASSERT_EQ(console.next_event(kAvailable, 10s)["payload"], true);
    const std::vector<std::string> three = {"/avatar/parameters/A", "/avatar/parameters/B", "/avatar/parameters/C"};

    ASSERT_EQ(console.call("set_vrchat_avatar_parameters",
                           parameters(three, {"BOOLEAN", "FLOAT", "INT"}, {"true", "0.5", "3"})),
              result(true));
    EXPECT_EQ(vrchat.arriving(500ms), three) << "at once";
    EXPECT_EQ(vrchat.arriving(1000ms), three) << "a second later";
    ASSERT_EQ(console.call("set_vrchat_avatar_parameters",
                           parameters(three, {"BOOLEAN", "FLOAT", "INT"}, {"true", "0.25", "3"})),
              result(true));
    EXPECT_EQ(vrchat.arriving(500ms), three);
    const std::string log = console.process().read_stderr();
    const auto lines = [&log](const std::string& level, const std::string& sent) {
        const std::string line = "[quelmo_lib::osc][" + level + "] [OSC] Sending {" + sent;
        long count = 0;
        for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++count;
        return count;
    };
    EXPECT_EQ(lines("INFO", "boolean => true} to /avatar/parameters/A"), 1);
    EXPECT_GE(lines("DEBUG", "boolean => true} to /avatar/parameters/A"), 2);
    EXPECT_EQ(lines("INFO", "float => 0.5} to /avatar/parameters/B"), 1);
    EXPECT_EQ(lines("INFO", "float => 0.25} to /avatar/parameters/B"), 1);

    // A value that does not read as its type ends each round at its place.
    ASSERT_EQ(console.call("set_vrchat_avatar_parameters",
                           parameters(three, {"BOOLEAN", "FLOAT", "INT"}, {"true", "fast", "3"})),
              result(true));
    EXPECT_EQ(vrchat.arriving(1500ms), (std::vector<std::string>{three[0], three[0]}));

    // VRChat no longer answers: nothing goes.
    vrchat.status = 404;
    ASSERT_EQ(console.next_event(kAvailable, 5s)["payload"], false);
    (void)vrchat.arriving(300ms);
    EXPECT_EQ(vrchat.arriving(2000ms), std::vector<std::string>{});

    EXPECT_EQ(console.call("set_vrchat_avatar_parameters", parameters(three, {"BOOLEAN"}, {"true", "0.5", "3"})),
              (Json{{"error", "INVALID_ARGUMENTS"}}));
}
