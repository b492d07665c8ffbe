// The send operation's checks in their order, against a real UDP socket on 127.0.0.1.
#include "osc/send.hpp"

#include <gtest/gtest.h>

#include "osc/send_socket.hpp"
#include "support/run.hpp"
#include "support/udp_peer.hpp"

using quelmo::osc::osc_send_command;
using quelmo::osc::SupportedOscType;
using T = SupportedOscType;
using quelmo::test::run;
using Receiver = quelmo::test::UdpPeer;

namespace {

// Flattens a result into one string, its error text or "true"/"false", so each case below compares
// a single expected answer.
std::string outcome(quelmo::core::Result<bool> result) {
    if (!result.ok()) return result.error();
    return result.value() ? "true" : "false";
}

// Runs the send to completion and returns that flattened outcome.
std::string send(std::string addr, std::string osc_addr, std::vector<T> types, std::vector<std::string> values) {
    return outcome(run(osc_send_command(std::move(addr), std::move(osc_addr), std::move(types), std::move(values))));
}

}  // namespace

TEST(OscSend, ChecksComeInTheirOrderAndOnlyAcceptedMessagesLeave) {
    Receiver receiver;
    const std::string to = receiver.address();
    // Without the socket: value and OSC address errors still come first.
    EXPECT_EQ(send(to, "/a", {T::INT}, {"x"}), "INVALID_INT_VALUE");
    // A well-formed send with no socket bound gives NO_SOCKET, though "localhost" is later refused
    // as an address, so the socket check comes before the address check.
    EXPECT_EQ(send("localhost:1", "/a", {T::INT}, {"1"}), "NO_SOCKET");
    // The NUL inside the OSC address wins over the bad integer "x", so the OSC address is checked
    // before the values.
    EXPECT_EQ(send(to, std::string("/a\0b", 4), {T::INT}, {"x"}), "INVALID_OSC_ADDRESS");
    // From here on a socket is bound; an empty answer means the bind worked.
    ASSERT_EQ(run(quelmo::osc::bind_send_socket()), "");

    struct Case {
        std::string addr;
        std::string osc_addr;
        std::vector<T> types;
        std::vector<std::string> values;
        std::string answer;
    };
    const std::string port = std::to_string(receiver.port());
    const Case cases[] = {
        {to, "/a", {T::INT}, {"x"}, "INVALID_INT_VALUE"},
        {"localhost:9000", "/a", {T::INT}, {"x"}, "INVALID_INT_VALUE"},
        {to, "/a", {T::STRING}, {std::string("a\0b", 3)}, "INVALID_STRING_VALUE"},
        {"localhost:" + port, "/a", {}, {}, "INVALID_ADDRESS"},
        {"127.0.0.1", "/a", {}, {}, "INVALID_ADDRESS"},
        {"[::1]:" + port, "/a", {}, {}, "INVALID_ADDRESS"},
        {"127.0.0.1:65536", "/a", {}, {}, "INVALID_ADDRESS"},
        {"127.000.0.1:" + port, "/a", {}, {}, "INVALID_ADDRESS"},
        {"127.0.0.1:" + port + " ", "/a", {}, {}, "INVALID_ADDRESS"},
        {"127.0.0.1:+" + port, "/a", {}, {}, "INVALID_ADDRESS"},
        {"127.0.0.01:" + port, "/a", {}, {}, "INVALID_ADDRESS"},
        // Beyond the loopback network only VRChat's discovered endpoint may be reached.
        {"0.0.0.0:" + port, "/a", {}, {}, "INVALID_ADDRESS"},
        {"192.168.1.20:9000", "/a", {}, {}, "INVALID_ADDRESS"},
        {"127.0.0.1:0" + port, "/ok", {T::INT}, {"1"}, "true"},
        {"127.1.2.3:" + port, "/elsewhere-on-loopback", {}, {}, "true"},
    };
    // The address pair is streamed so a failing case can be told apart.
    for (const auto& c : cases)
        EXPECT_EQ(send(c.addr, c.osc_addr, c.types, c.values), c.answer) << c.addr << " " << c.osc_addr;

    // Of all these, only the leading-zero port reached the receiver (127.1.2.3 is another
    // address than the one it listens on).
    auto first = receiver.next();
    ASSERT_TRUE(first);
    // "/ok" plus one zero fills 4 bytes, ",i" plus two zeros fills 4, then the integer 1 as four
    // big-endian bytes: 12 in all.
    EXPECT_EQ(*first, std::string("/ok\0,i\0\0\0\0\0\x01", 12));
    EXPECT_FALSE(receiver.next());
}

TEST(OscSend, AnOversizeDatagramFailsAndTheNextSendWorks) {
    Receiver receiver;
    ASSERT_EQ(run(quelmo::osc::bind_send_socket()), "");
    // 70,000 bytes of string exceed the 65,535 a UDP datagram can carry, so the send fails.
    EXPECT_EQ(send(receiver.address(), "/big", {T::STRING}, {std::string(70000, 'a')}), "SENDING_ERROR");
    // The failure leaves the socket usable for the next send.
    EXPECT_EQ(send(receiver.address(), "/small", {T::BOOLEAN}, {"true"}), "true");
    // "/small" plus two zeros fills 8 bytes, ",T" plus two zeros fills 4; true travels in the type
    // tag, so no argument bytes follow.
    EXPECT_EQ(receiver.next(), std::string("/small\0\0,T\0\0", 12));
}

TEST(OscSend, ABurstOfTenThousandSendsAllArrive) {
    Receiver receiver(INADDR_LOOPBACK, 32 << 20);
    ASSERT_EQ(run(quelmo::osc::bind_send_socket()), "");
    constexpr int kCount = 10'000;
    // Each send is awaited before the next starts; only an ok result whose value is true counts as
    // accepted.
    auto burst = [](std::string to) -> quelmo::core::Task<int> {
        int accepted = 0;
        for (int i = 0; i < kCount; ++i) {
            // Named before the co_await: GCC 12 destroys temporaries inside it twice.
            auto send_one = osc_send_command(to, "/n", {T::INT}, {std::to_string(i)});
            auto sent = co_await std::move(send_one);
            if (sent.ok() && sent.value()) ++accepted;
        }
        co_return accepted;
    };
    EXPECT_EQ(run(burst(receiver.address())), kCount);
    int received = 0;
    while (receiver.next()) ++received;
    // Every one of the 10,000 sends must also have arrived.
    EXPECT_EQ(received, kCount);
}
