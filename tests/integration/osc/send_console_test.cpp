// Sending OSC as the UI does: quelmo-console as a child process, real UDP peers on this
// machine, the fake mDNS helper reporting VRChat's endpoint.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "support/child_process.hpp"
#include "support/console.hpp"
#include "support/fake_mdns.hpp"
#include "support/udp_peer.hpp"

using quelmo::core::Json;
using quelmo::test::Console;
using quelmo::test::hex;
using quelmo::test::UdpPeer;
using namespace std::chrono_literals;

namespace {

// The fake mDNS helper that every console here runs in place of a real one, passed through
// QUELMO_MDNS_HELPER.
const std::string kFake = quelmo::test::kFakeMdnsHelper;

// Builds the argument object of osc_send_command, with the types and the values given as two
// separate JSON arrays of text.
Json send_args(const std::string& addr, const std::string& osc_addr, Json types, Json values) {
    return Json{{"addr", addr}, {"oscAddr", osc_addr}, {"types", std::move(types)}, {"values", std::move(values)}};
}

// The two shapes a console answer takes: a success carries its value under `result`, a refusal its
// text under `error`. Tests compare whole answers against these.
Json result(Json value) { return Json{{"result", std::move(value)}}; }
Json error(const std::string& text) { return Json{{"error", text}}; }

std::string to(const UdpPeer& peer) { return "127.0.0.1:" + std::to_string(peer.port()); }

}  // namespace

// Each case is sent once, and the peer's next datagram must equal the expected hex. The cases
// cover several argument types, an empty OSC address, a value with no type beside it, a float text
// beyond float range, and negative zero.
TEST(OscSendConsole, MessagesLeaveByteForByte) {
    Console console({{"QUELMO_MDNS_HELPER", kFake}});
    // Receives what the console sends; its port goes into every case's address.
    UdpPeer peer;
    struct Case {
        std::string osc_addr;
        Json types;
        Json values;
        std::string bytes;
    };
    const Case cases[] = {
        {"/input/Vertical",
         {"FLOAT"},
         {"0.5"},
         "2f 69 6e 70 75 74 2f 56 65 72 74 69 63 61 6c 00 2c 66 00 00 3f 00 00 00"},
        {"/x/y",
         {"INT", "BOOLEAN", "STRING"},
         {"-1", "true", "hi"},
         "2f 78 2f 79 00 00 00 00 2c 69 54 73 00 00 00 00 ff ff ff ff 68 69 00 00"},
        {"", {"FLOAT"}, {"1"}, "00 00 00 00 2c 66 00 00 3f 80 00 00"},
        {"/p", Json::array(), {"x"}, "2f 70 00 00 2c 00 00 00"},
        {"/f", {"FLOAT"}, {"1e40"}, "2f 66 00 00 2c 66 00 00 7f 80 00 00"},
        {"/f", {"FLOAT"}, {"-0"}, "2f 66 00 00 2c 66 00 00 80 00 00 00"},
    };
    for (const auto& c : cases) {
        // ASSERT rather than EXPECT: after a refused send, the peer's next datagram would belong
        // to no case, so the loop stops there.
        ASSERT_EQ(console.call("osc_send_command", send_args(to(peer), c.osc_addr, c.types, c.values)), result(true));
        // value_or keeps a datagram that never comes from ending the test with an exception. The
        // case then fails on its bytes, labelled by its OSC address.
        EXPECT_EQ(hex(peer.next().value_or("")), c.bytes) << c.osc_addr;
    }
}

TEST(OscSendConsole, OscdumpReadsTheInputAxis) {
    Console console({{"QUELMO_MDNS_HELPER", kFake}});
    // oscdump needs a port number: take a free one from the system.
    std::uint16_t port = 0;
    {
        // A free port is found by binding a peer and letting it close at the end of this block, so
        // oscdump can take the number.
        UdpPeer probe;
        port = probe.port();
    }
    quelmo::test::ChildProcess dump({"/usr/bin/oscdump", "-L", std::to_string(port)});
    std::optional<std::string> line;
    // oscdump binds after it started: send until it has seen one.
    for (int attempt = 0; attempt < 20 && !line; ++attempt) {
        console.call("osc_send_command",
                     send_args("127.0.0.1:" + std::to_string(port), "/input/Vertical", {"FLOAT"}, {"0.5"}));
        line = dump.read_line(250ms);
    }
    ASSERT_TRUE(line);
    // oscdump puts its time tag first.
    EXPECT_TRUE(line->ends_with(" /input/Vertical f 0.500000")) << *line;
}

TEST(OscSendConsole, BadInputIsRefusedAndTheNextSendStillWorks) {
    Console console({{"QUELMO_MDNS_HELPER", kFake}});
    UdpPeer peer;
    const Json ok = result(true);
    struct Case {
        Json args;
        Json answer;
    };
    // Each case must be refused with exactly this answer and must put nothing on the wire. The
    // cases are an unknown type name, an INT text with a fraction, a string holding a NUL, an OSC
    // address holding a NUL, and a 70,000-byte string, more than one IPv4 UDP datagram can carry.
    const Case cases[] = {
        {send_args(to(peer), "/a", {"DOUBLE"}, {"1"}),
         Json{{"error",
               "invalid args `types` for command `osc_send_command`: unknown variant `DOUBLE`, expected one of "
               "`INT`, `FLOAT`, `BOOLEAN` or `STRING`"}}},
        {send_args(to(peer), "/a", {"INT"}, {"5.0"}), error("INVALID_INT_VALUE")},
        {send_args(to(peer), "/a", {"STRING"}, {std::string("a\0b", 3)}), error("INVALID_STRING_VALUE")},
        {send_args(to(peer), std::string("/a\0", 3), {"STRING"}, {"x"}), error("INVALID_OSC_ADDRESS")},
        {send_args(to(peer), "/big", {"STRING"}, {std::string(70000, 'a')}), error("SENDING_ERROR")},
    };
    for (const auto& c : cases) {
        // The failed send's log line is longer than a pipe holds: keep reading the log meanwhile.
        console.send_line(quelmo::core::json_text(Json{{"cmd", "osc_send_command"}, {"args", c.args}}));
        Json answer;
        // Up to 100 rounds of 100 ms, about 10 s in all. Each round first drains the console's log
        // pipe, so a console blocked writing a long log line can go on to answer.
        for (int i = 0; i < 100 && answer.is_null(); ++i) {
            console.process().read_stderr();
            // read_answer throws on a timeout; the throw is swallowed so `answer` stays null and
            // the loop tries again.
            try {
                answer = console.read_answer(100ms);
            } catch (const std::runtime_error&) {}
        }
        // Only the first 120 characters of the arguments label a failure, since the largest case
        // is over 70,000 bytes.
        EXPECT_EQ(answer, c.answer) << c.args.dump().substr(0, 120);
        EXPECT_FALSE(peer.next()) << "nothing arrives";
        // After each refusal, a valid send must still succeed and arrive.
        EXPECT_EQ(console.call("osc_send_command", send_args(to(peer), "/next", {"BOOLEAN"}, {"true"})), ok);
        EXPECT_TRUE(peer.next());
    }
    const std::string log = console.process().read_stderr();
    EXPECT_NE(log.find("[quelmo_lib::osc::commands][ERROR] [Core] Failed to send OSC message (addr=" + to(peer) +
                       ", osc_addr=/big, data=[String(\"aaaa"),
              std::string::npos);
    // The 70,000-byte value is cut at 1 KiB in that line.
    const auto at = log.find("Failed to send OSC message");
    ASSERT_NE(at, std::string::npos);
    // The log line, from the message to its line end.
    const std::string line = log.substr(at, log.find('\n', at) - at);
    EXPECT_LT(line.size(), 1200u);
    // Of the 70,000 bytes, 70,000 − 68,976 = 1,024 are kept, so the whole line stays below 1,200
    // characters.
    EXPECT_NE(line.find("aaa...(68976 bytes left out)\")"), std::string::npos) << line.substr(line.size() - 80);
}

TEST(OscSendConsole, AnAddressBeyondLoopbackIsSentToOnlyOnceVRChatWasFoundThere) {
    // A per-process directory for the file the fake helper reports from.
    const auto dir = std::filesystem::temp_directory_path() / ("quelmo-osc-send-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto lines = dir / "lines";
    // The file starts empty, so at first the helper has no VRChat address to report.
    std::ofstream(lines) << "";
    Console console(
        {{"QUELMO_MDNS_HELPER", kFake}, {"FAKE_MDNS_OUTPUT_FILE", lines.string()}, {"FAKE_MDNS_REPEAT", "0.2"}});
    UdpPeer any(INADDR_ANY);
    const std::string all = "0.0.0.0:" + std::to_string(any.port());
    const Json args = send_args(all, "/avatar/parameters/x", {"INT"}, {"1"});
    // Before any discovery, an address other than loopback is refused with INVALID_ADDRESS and
    // nothing is sent.
    EXPECT_EQ(console.call("osc_send_command", args), error("INVALID_ADDRESS"));
    EXPECT_FALSE(any.next());

    // Reports the peer's address as VRChat's OSC endpoint. The console announces it in an event,
    // answers it when asked, and from then on sends there.
    std::ofstream(lines) << "VRC_OSC_ADDR_DISCOVERY " << all << "\n";
    const Json event = console.next_event("vr-chat-osc-address-updated-event", 10s);
    EXPECT_EQ(event["payload"], all);
    EXPECT_EQ(console.call("get_vrchat_osc_address"), result(all));
    EXPECT_EQ(console.call("osc_send_command", args), result(true));
    EXPECT_TRUE(any.next());
    std::filesystem::remove_all(dir);
}
