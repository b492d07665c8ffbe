// The input loop's OSC output through quelmo-console: VRChat's address comes from the fake mDNS
// helper, the datagrams reach a UDP socket of this test on 127.0.0.1.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

#include "support/console.hpp"
#include "support/temp_dir.hpp"
#include "support/udp_peer.hpp"

using namespace std::chrono_literals;
using quelmo::core::Json;
using quelmo::test::Console;
using quelmo::test::UdpPeer;
using Clock = std::chrono::steady_clock;

namespace {

// One OSC message with a single float: the address padded to 4 bytes, ",f" padded, the float's
// big-endian bits.
std::string float_message(const std::string& address, std::uint32_t bits) {
    std::string out = address;
    out.append(4 - address.size() % 4, '\0');
    out.append(",f\0\0", 4);
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((bits >> shift) & 0xff);
    return out;
}

// The next datagram within `limit`, or nothing.
std::optional<std::string> next_datagram(UdpPeer& peer, std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    while (Clock::now() < until)
        if (auto datagram = peer.next()) return datagram;
    return std::nullopt;
}

class VRChatOSCOutput : public ::testing::Test {
protected:
    UdpPeer game;
    // A folder of each test's own: ctest runs the tests of this fixture side by side.
    quelmo::test::TempDir dir;
    std::filesystem::path discovery = dir.path / "mdns-output";
    std::optional<Console> console;

    void SetUp() override {
        std::ofstream(discovery).close();  // nothing discovered yet
        start_console();
    }
    void start_console() {
        console.emplace(std::map<std::string, std::string>{
            {"QUELMO_MDNS_HELPER", QUELMO_SOURCE_DIR "/tests/fixtures/fake_mdns_helper/fake_mdns_helper"},
            {"FAKE_MDNS_OUTPUT_FILE", discovery.string()},
            {"FAKE_MDNS_REPEAT", "0.2"}});
    }

    void discover_game() { std::ofstream(discovery) << "VRC_OSC_ADDR_DISCOVERY 127.0.0.1:" << game.port() << "\n"; }
    // One pair: vertical, then horizontal.
    void expect_pair(std::uint32_t vertical, std::uint32_t horizontal, std::chrono::milliseconds limit = 1s) {
        EXPECT_EQ(next_datagram(game, limit), float_message("/input/Vertical", vertical));
        EXPECT_EQ(next_datagram(game, 1s), float_message("/input/Horizontal", horizontal));
    }
    void ok(const char* name, const Json& args) {
        EXPECT_EQ(console->call(name, args), (Json{{"result", nullptr}})) << name;
    }
};

TEST_F(VRChatOSCOutput, PairsReachTheGameOnlyOnceItsAddressIsKnown) {
    ok("game_input_set_treadmill_max_speed", {{"speed", 6}});
    ok("game_input_set_treadmill_speed", {{"speed", 3}});
    ok("game_input_set_autowalk", {{"enabled", true}});
    EXPECT_FALSE(next_datagram(game, 600ms));  // the address is not known yet

    discover_game();
    const auto first = next_datagram(game, 8s);
    ASSERT_TRUE(first) << "no input after the game was discovered";
    const auto first_at = Clock::now();
    EXPECT_EQ(first->size(), 24u);
    EXPECT_EQ(*first, float_message("/input/Vertical", 0x3f000000));
    const auto horizontal = next_datagram(game, 1s);
    ASSERT_TRUE(horizontal);
    EXPECT_EQ(horizontal->size(), 28u);
    EXPECT_EQ(*horizontal, float_message("/input/Horizontal", 0));

    // The same pair only when the resend interval has passed.
    expect_pair(0x3f000000, 0, 3s);
    EXPECT_GE(Clock::now() - first_at, 1990ms);

    // Autowalk off: one zero pair, then nothing, not even after the resend interval.
    ok("game_input_set_autowalk", {{"enabled", false}});
    expect_pair(0, 0);
    EXPECT_FALSE(next_datagram(game, 2500ms));

    // Leaving the OSC output: one zero pair to the game.
    ok("game_input_set_input_mode", {{"mode", "XInput"}});
    expect_pair(0, 0);
    EXPECT_FALSE(next_datagram(game, 500ms));
}

}  // namespace

// However the program ends while walking, the game's two axes are left at 0: VRChat keeps moving
// an avatar whose axis was left at 1.
TEST_F(VRChatOSCOutput, EveryWayOutLeavesTheGameTheZeroPair) {
    const struct {
        const char* name;
        int signal;  // 0: a panic on the main thread
        int exit_code;
    } ways[] = {{"SIGTERM", SIGTERM, 0}, {"SIGHUP", SIGHUP, 0}, {"main-thread panic", 0, 101}};
    discover_game();
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        if (way.signal != SIGTERM) start_console();
        while (game.next()) {}
        ok("game_input_set_treadmill_max_speed", {{"speed", 6}});
        ok("game_input_set_treadmill_speed", {{"speed", 3}});
        ok("game_input_set_autowalk", {{"enabled", true}});
        expect_pair(0x3f000000, 0, 8s);

        if (way.signal != 0)
            console->process().signal(way.signal);
        else
            console->send_line(R"({"panic": "probe main-thread panic"})");
        EXPECT_EQ(console->process().wait(5s), way.exit_code);
        std::vector<std::string> last;
        while (auto datagram = next_datagram(game, 300ms)) last.push_back(*datagram);
        ASSERT_GE(last.size(), 2u) << console->process().read_stderr();
        EXPECT_EQ(last[last.size() - 2], float_message("/input/Vertical", 0));
        EXPECT_EQ(last.back(), float_message("/input/Horizontal", 0));
    }
}
