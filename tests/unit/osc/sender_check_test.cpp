// Who may send to the OSC server: loopback senders and the discovered game's host.
#include "osc/sender_check.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/log_lines.hpp"

using namespace quelmo;
using boost::asio::ip::make_address;

TEST(OscSenderCheck, PassesLoopbackAndTheGamesHostOnly) {
    // Given as host and port; a sender's address is compared with the host alone.
    const std::optional<std::string> game = "192.168.1.40:9000";
    struct Case {
        const char* sender;
        std::optional<std::string> game;
        bool allowed;
    };
    const Case cases[] = {
        {"127.0.0.1", std::nullopt, true},
        {"127.0.0.5", std::nullopt, true},
        {"::1", std::nullopt, true},
        {"::ffff:127.0.0.1", std::nullopt, true},
        {"192.168.1.40", game, true},
        {"::ffff:192.168.1.40", game, true},
        {"192.168.1.41", game, false},
        {"10.0.0.7", game, false},
        {"192.168.1.40", std::nullopt, false},
        {"192.168.1.40", std::string("not an endpoint"), false},
        {"fe80::1", game, false},
        {"0.0.0.0", game, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(osc::sender_allowed(make_address(c.sender), c.game), c.allowed)
            << c.sender << " with the game at " << c.game.value_or("(none)");
    }
}

TEST(OscSenderCheck, RefusedSendersAreCountedAndReportedAtMostOncePerInterval) {
    test::LogLines log;
    // With an hour between reports, only the first of the three refusals below is logged; the
    // other two are only counted.
    osc::refused_sender_warn_interval.set(std::chrono::hours(1));
    osc::RefusedSenders refused;
    for (int i = 0; i < 3; ++i) refused.refused(make_address("192.168.1.41"));
    EXPECT_EQ(refused.total(), 3u);
    ASSERT_TRUE(
        log.saw("[Core] Ignored OSC from 192.168.1.41: only this computer and VRChat's host may send "
                "(1 ignored since the last report)"));
    // A zero interval lets the next refusal report at once; its count of 3 is the two held back
    // plus itself.
    osc::refused_sender_warn_interval.set(std::chrono::milliseconds(0));
    // The mapped address is logged in its IPv4 form.
    refused.refused(make_address("::ffff:10.0.0.7"));
    EXPECT_TRUE(
        log.saw("[Core] Ignored OSC from 10.0.0.7: only this computer and VRChat's host may send "
                "(3 ignored since the last report)"));
    const auto lines = log.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.find("Ignored OSC") != std::string::npos; }),
              2);
    // The interval is a shared setting; resetting it keeps the hour out of later tests.
    osc::refused_sender_warn_interval.reset();
}
