// The OSC server as the UI starts it: quelmo-console as a child process with the fake mDNS
// helper; oscsend, curl and raw sockets as VRChat and its OSCQuery client.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/child_process.hpp"
#include "support/console.hpp"
#include "support/fake_mdns.hpp"
#include "support/udp_peer.hpp"

using quelmo::core::Json;
using quelmo::test::ChildProcess;
using quelmo::test::Console;
using namespace std::chrono_literals;

namespace {

// Path of the fake mDNS helper; a test can put another path in `helper` before starting the
// console.
const std::string kFake = quelmo::test::kFakeMdnsHelper;
// Event name under which the console forwards a received OSC message to the UI.
constexpr const char* kMessage = "osc-message-received-event";

// The exit code, or -1 when the program did not end in time, and the output as read line by line.
struct ProgramRun {
    int exit_code;
    std::string output;
};

// Reads lines until read_line gives none within 5 s, appending a line end to each, then waits up
// to 5 s for the exit. So the output always ends in a line end, even where the program's did not.
ProgramRun run_program(std::vector<std::string> argv) {
    ChildProcess child(std::move(argv));
    std::string output;
    while (auto line = child.read_line(5s)) output += *line + "\n";
    return {child.wait(5s).value_or(-1), output};
}

// curl's output byte for byte (through a file: the last line of a body has no line end).
ProgramRun curl(const std::vector<std::string>& args) {
    // Counts calls in this process, so each call writes a file of its own name.
    static int calls = 0;
    const auto file = std::filesystem::temp_directory_path() /
                      ("quelmo-curl-" + std::to_string(::getpid()) + "-" + std::to_string(++calls));
    // -s keeps progress text out and --max-time 5 bounds each request. -o sends the body, with the
    // headers too under -i or -I, to the file instead of the pipe.
    std::vector<std::string> argv{"/usr/bin/curl", "-s", "--max-time", "5", "-o", file.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    ProgramRun run = run_program(argv);
    std::ifstream in(file, std::ios::binary);
    // The file's bytes replace the line-read output, keeping a body without a final line end as it
    // came.
    run.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::filesystem::remove(file);
    return run;
}

// Sends one datagram to the loopback port from a socket made and closed for it alone.
void send_datagram(std::uint16_t port, const std::string& bytes) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    ::close(fd);
}

// Appends the NUL end and padding of an OSC string up to the next multiple of four. "/ok" (3
// bytes) gets one NUL and "," gets three, while "/big" (4 bytes) gets four, never none.
std::string padded(std::string text) {
    text.append(4 - text.size() % 4, '\0');
    return text;
}

std::uint16_t port_of(const Json& answer) {
    const std::string address = answer.at("result").get<std::string>();
    return static_cast<std::uint16_t>(std::stoi(address.substr(address.find(':') + 1)));
}

// Each test makes its own console through start_console, after setting `helper` or `console_args`
// when it needs other ones. The helper records its runs in a file under `dir`.
class OscServer : public ::testing::Test {
protected:
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("quelmo-osc-server-" + std::to_string(::getpid()));
    std::filesystem::path helper = kFake;
    std::unique_ptr<Console> console;
    std::vector<std::string> console_args;

    void SetUp() override { std::filesystem::create_directories(dir); }
    void TearDown() override {
        // The console first; its mDNS helper, which records its runs here, may still be on its
        // way out, so a file it writes meanwhile does not fail the test.
        console.reset();
        // The error_code form of remove_all does not throw, so a late write by the helper cannot
        // fail teardown.
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    // FAKE_MDNS_RECORD names the file where the helper records each run; runs() and last_run_is
    // read it back.
    void start_console() {
        console = std::make_unique<Console>(
            std::map<std::string, std::string>{
                {"QUELMO_MDNS_HELPER", helper.string()},
                {"FAKE_MDNS_RECORD", (dir / "runs").string()},
                {"FAKE_MDNS_REPEAT", "0"},
            },
            console_args);
    }
    std::vector<Json> runs() { return quelmo::test::fake_mdns_runs(dir / "runs"); }
    // The helper runs apart from the console, so its last record is polled for up to 100 × 50 ms =
    // 5 s before giving up.
    bool last_run_is(const Json& argv) {
        for (int i = 0; i < 100; ++i) {
            auto all = runs();
            if (!all.empty() && all.back()["argv"] == argv) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    // The console's log. The counts the tests expect grow from call to call, so each call covers
    // the whole run so far.
    std::string log() { return console->process().read_stderr(); }
    std::size_t log_count(const std::string& text) {
        const std::string all = log();
        std::size_t n = 0;
        // Searching again from one past each find counts overlapping matches too.
        for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
        return n;
    }
    Json start() { return console->call("start_osc_server", Json{{"serviceName", "Quelmo"}}); }
    // The HTTP port the last start logged.
    std::uint16_t http_port() {
        // rfind picks the port of the latest start, and stoi stops at the first character after
        // the digits. The result is 0 when no start has logged a port.
        const std::string all = log();
        const std::string mark = "[Core] OSCQuery server listening on 127.0.0.1:";
        const auto at = all.rfind(mark);
        if (at == std::string::npos) return 0;
        return static_cast<std::uint16_t>(std::stoi(all.substr(at + mark.size())));
    }
    // Messages forwarded to the UI from now on, within `limit`.
    std::vector<Json> messages(std::size_t wanted, std::chrono::milliseconds limit = 3s) {
        std::vector<Json> out;
        // Each wait gets the whole `limit`, so collecting many messages can take longer than
        // `limit`. The first wait that ends with no event stops the collection.
        while (out.size() < wanted) {
            Json event = console->next_event(kMessage, limit);
            if (event.is_null()) break;
            out.push_back(event["payload"]);
        }
        return out;
    }
};

}  // namespace

// Starts the server, then checks the helper's arguments, the HOST_INFO answer and its headers, and
// the tree under / and /avatar. It also checks how the HTTP server refuses bad requests.
TEST_F(OscServer, StartPublishesTheServerOverHttpAndTheHelper) {
    start_console();
    const Json started = start();
    const std::uint16_t port = port_of(started);
    // The OSC server is bound on all interfaces, while HOST_INFO below names 127.0.0.1.
    EXPECT_EQ(started["result"], "0.0.0.0:" + std::to_string(port));
    const std::uint16_t http = http_port();
    ASSERT_NE(http, 0) << log();
    // Stopping the server that never ran, as every first start does, is no error.
    EXPECT_EQ(log().find("[ERROR]"), std::string::npos) << log();
    const std::string pid = std::to_string(console->process().pid());
    // The helper's arguments: the console's pid, the OSC port, the HTTP port and the service name.
    EXPECT_TRUE(last_run_is(Json::array({pid, std::to_string(port), std::to_string(http), "Quelmo"})));

    const std::string base = "http://127.0.0.1:" + std::to_string(http);
    const ProgramRun host = curl({"-i", base + "/?HOST_INFO"});
    EXPECT_EQ(host.exit_code, 0);
    // rfind from position 0 can only match at the start, so this checks that the status line
    // begins the output.
    EXPECT_EQ(host.output.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << host.output;
    for (const char* header :
         {"Access-Control-Allow-Origin: *\r\n", "Content-Type: application/json\r\n", "Content-Length: ", "Date: "})
        EXPECT_NE(host.output.find(header), std::string::npos) << header;
    // The body follows the blank line that ends the headers.
    const Json info = Json::parse(host.output.substr(host.output.find("\r\n\r\n") + 4));
    EXPECT_EQ(info["NAME"], "Quelmo");
    EXPECT_EQ(info["OSC_TRANSPORT"], "UDP");
    EXPECT_EQ(info["OSC_IP"], "127.0.0.1");
    EXPECT_EQ(info["OSC_PORT"], port);
    EXPECT_EQ(info["EXTENSIONS"], Json({{"ACCESS", true}, {"VALUE", true}, {"DESCRIPTION", true}}));
    // HOST_INFO on /avatar answers with the same host information.
    EXPECT_EQ(Json::parse(curl({base + "/avatar?HOST_INFO"}).output), info);

    const std::string root =
        R"({"DESCRIPTION":"Root Container","FULL_PATH":"/","ACCESS":0,"CONTENTS":{"avatar":{"DESCRIPTION":"VRChat Avatar Parameters","FULL_PATH":"/avatar","ACCESS":2}}})";
    const std::string avatar = R"({"DESCRIPTION":"VRChat Avatar Parameters","FULL_PATH":"/avatar","ACCESS":2})";
    EXPECT_EQ(curl({base + "/"}).output, root);
    // --path-as-is sends the doubled slashes unchanged, and the server answers as for the plain
    // path.
    EXPECT_EQ(curl({"--path-as-is", base + "//"}).output, root);
    EXPECT_EQ(curl({base + "/avatar"}).output, avatar);
    EXPECT_EQ(curl({"--path-as-is", base + "//avatar//"}).output, avatar);

    // Bad input over HTTP.
    for (const char* target : {"/?host_info", "/?HOST_INFO=1", "/?"}) {
        const ProgramRun bare = curl({"-i", base + target});
        EXPECT_EQ(bare.output.rfind("HTTP/1.1 204 No Content\r\nDate: ", 0), 0u) << target << bare.output;
        // Three line ends: the status line, the Date header and the blank line. So there is no
        // other header and no body.
        EXPECT_EQ(std::count(bare.output.begin(), bare.output.end(), '\n'), 3) << target << bare.output;
    }
    // Paths match exactly: a case difference, percent-encoding that is not decoded, and a deeper
    // path all count as unknown.
    for (const char* target : {"/Avatar", "/ava%74ar", "/avatar/x"})
        EXPECT_EQ(curl({"-i", base + target}).output.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << target;
    const ProgramRun head = curl({"-I", base + "/avatar"});
    EXPECT_EQ(head.output.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    // A HEAD answer ends at the blank line after its headers, with no body.
    EXPECT_TRUE(head.output.ends_with("\r\n\r\n")) << head.output;
    const ProgramRun post = curl({"-i", "-X", "POST", "-d", "x", base + "/"});
    EXPECT_EQ(post.output.rfind("HTTP/1.1 405 Method Not Allowed\r\n", 0), 0u) << post.output;
    EXPECT_NE(post.output.find("Allow: GET, HEAD\r\n"), std::string::npos);
    // A single 9 KiB header draws 431.
    const ProgramRun big = curl({"-i", "-H", "X-Big: " + std::string(9 * 1024, 'a'), base + "/"});
    EXPECT_EQ(big.output.rfind("HTTP/1.1 431 Request Header Fields Too Large\r\n", 0), 0u) << big.output;
}

TEST_F(OscServer, WhitelistedMessagesReachTheUi) {
    start_console();
    const std::uint16_t port = port_of(start());
    // Only these four addresses are forwarded; the match is exact, as the next two sends show.
    ASSERT_EQ(console->call("set_osc_receive_address_whitelist",
                            Json({{"whitelist", {"/avatar/parameters/Speed", "/q", "/n", "/f"}}})),
              Json({{"result", nullptr}}));
    const std::string p = std::to_string(port);
    auto oscsend = [&](std::vector<std::string> args) {
        std::vector<std::string> argv{"/usr/bin/oscsend", "127.0.0.1", p};
        argv.insert(argv.end(), args.begin(), args.end());
        EXPECT_EQ(run_program(argv).exit_code, 0);
    };
    // This send differs from the whitelisted address in case, and the next by a trailing slash, so
    // neither is forwarded.
    oscsend({"/avatar/parameters/speed", "i", "1"});
    oscsend({"/avatar/parameters/Speed/", "i", "1"});
    // A bundle holding a whitelisted message.
    const std::string inner = padded("/n") + padded(",");
    // A bundle: the "#bundle" text, an eight-byte time tag, and a four-byte element size whose
    // value, 8, fits in its last byte, followed by the message.
    std::string bundle = padded("#bundle") + std::string(7, '\0') + "\x01" + std::string(3, '\0') +
                         static_cast<char>(inner.size()) + inner;
    send_datagram(port, bundle);
    // T carries no data and is forwarded as boolean true.
    oscsend({"/avatar/parameters/Speed", "ifsT", "3", "0.5", "a"});
    // d and h come through as unsupported, with null values.
    oscsend({"/q", "dh", "1.5", "7"});
    oscsend({"/n"});
    for (const char* value : {"1e20", "nan", "-inf", "-0"}) oscsend({"/f", "f", value});

    // Seven messages: Speed, /q, /n and the four /f sends. The two near-miss addresses and the
    // bundle add none.
    const auto got = messages(7);
    ASSERT_EQ(got.size(), 7u);
    EXPECT_EQ(
        quelmo::core::json_text(got[0]),
        R"({"address":"/avatar/parameters/Speed","values":[{"kind":"int","value":"3"},{"kind":"float","value":"0.5"},{"kind":"string","value":"a"},{"kind":"boolean","value":"true"}]})");
    EXPECT_EQ(quelmo::core::json_text(got[1]),
              R"({"address":"/q","values":[{"kind":"unsupported","value":null},{"kind":"unsupported","value":null}]})");
    EXPECT_EQ(quelmo::core::json_text(got[2]), R"({"address":"/n","values":[]})");
    // How each float is shown: 1e20 as its full digits, NaN and -inf by name, and negative zero
    // with its sign kept.
    const char* floats[] = {"100000000000000000000", "NaN", "-inf", "-0"};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(got[3 + i]["values"][0]["value"], floats[i]);
    // Nothing else arrives within 300 ms.
    EXPECT_TRUE(messages(1, 300ms).empty());
}

TEST_F(OscServer, BadDatagramsAreDroppedAndTheReceiverGoesOn) {
    start_console();
    const std::uint16_t port = port_of(start());
    console->call("set_osc_receive_address_whitelist", Json{{"whitelist", {"/ok", "/big"}}});
    // The smallest valid message, with an empty type tag list.
    const std::string ok = padded("/ok") + padded(",");
    // Each of these must be dropped: an empty datagram, bytes that are no OSC, an unknown type
    // tag, two int tags with data for one, and a string with no NUL end. The last is a 1,537-byte
    // message: 12 bytes of address and tags plus 1,525 of text.
    const std::vector<std::string> bad = {
        "",
        std::string("\x93\x1f\xee\x02\xa7\x55\x00\x3c", 8),
        padded("/ok") + padded(",Z"),
        padded("/ok") + padded(",ii") + std::string(4, '\0'),
        padded("/ok") + padded(",s") + "abcd",
        padded("/big") + padded(",s") + std::string(1537 - 12, 'x'),
    };
    // Every bad datagram is followed by a good one, which must still come through, so the receiver
    // goes on after each drop.
    for (const auto& datagram : bad) {
        send_datagram(port, datagram);
        send_datagram(port, ok);
        const auto got = messages(1);
        // The first 16 bytes, in hex, name the failing datagram.
        ASSERT_EQ(got.size(), 1u) << quelmo::test::hex(datagram.substr(0, 16));
        EXPECT_EQ(got[0]["address"], "/ok");
    }
    EXPECT_NE(log().find("[Core] Dropped an OSC datagram longer than 1536 bytes: 1537 bytes"), std::string::npos);

    // 1536 bytes still decode.
    send_datagram(port, padded("/big") + padded(",s") + padded(std::string(1536 - 12 - 4, 'x')));
    const auto full = messages(1);
    ASSERT_EQ(full.size(), 1u);
    // 1,536 − 16 = 1,520 characters of text reach the UI whole.
    EXPECT_EQ(full[0]["values"][0]["value"].get<std::string>().size(), 1536u - 16);

    // A burst of malformed datagrams: one Warn line for all of them (the first malformed kind
    // above already warned, so this burst within the interval adds none).
    const std::size_t warned = log_count("[WARN] [Core] Expected OSC packet, but UDP packet was malformed");
    for (int i = 0; i < 1000; ++i) send_datagram(port, "nonsense");
    send_datagram(port, ok);
    EXPECT_EQ(messages(1).size(), 1u);
    EXPECT_EQ(log_count("[WARN] [Core] Expected OSC packet, but UDP packet was malformed"), warned);
    // One warning in the whole test: the 1,000 nonsense datagrams sent right after add no line,
    // and a good message still follows them.
    EXPECT_EQ(warned, 1u);
}

// A bundle is not looked into, also when it holds a whitelisted message; its drop is seen at Debug.
TEST_F(OscServer, BundlesAreDroppedWithADebugLine) {
    // --debug, so that the Debug line of a dropped bundle is logged.
    console_args = {"--debug"};
    start_console();
    const std::uint16_t port = port_of(start());
    console->call("set_osc_receive_address_whitelist", Json{{"whitelist", {"/ok"}}});
    const std::string ok = padded("/ok") + padded(",");
    // 8 bytes of "#bundle" text, 8 of time tag, a 4-byte size whose last byte is 8, and the 8-byte
    // message: 28 bytes in all.
    const std::string bundle =
        padded("#bundle") + std::string(8, '\0') + std::string("\0\0\0", 3) + static_cast<char>(ok.size()) + ok;
    send_datagram(port, bundle);
    send_datagram(port, ok);
    // Two messages are waited for, but only the plain one arrives; the whitelisted message inside
    // the bundle does not.
    EXPECT_EQ(messages(2, 500ms).size(), 1u);
    EXPECT_EQ(log_count("[DEBUG] [Core] Dropped an OSC bundle of " + std::to_string(bundle.size()) +
                        " bytes: bundles are not forwarded"),
              1u);
}

TEST_F(OscServer, AFloodArrivesWholeAndInOrder) {
    start_console();
    const std::uint16_t port = port_of(start());
    console->call("set_osc_receive_address_whitelist", Json{{"whitelist", {"/i"}}});
    constexpr int kCount = 10'000;
    std::thread sender([port] {
        const auto begin = std::chrono::steady_clock::now();
        for (int i = 0; i < kCount; ++i) {
            std::string datagram = padded("/i") + padded(",i");
            // The counter as a big-endian 32-bit int, the byte order OSC uses.
            for (int shift = 24; shift >= 0; shift -= 8) datagram.push_back(static_cast<char>((i >> shift) & 0xff));
            send_datagram(port, datagram);
            // After every 100 datagrams, the sender waits until i/10 ms have passed since its
            // start, e.g. 9 ms after datagram 99 and 19 ms after 199. That makes about 10,000
            // datagrams per second.
            if (i % 100 == 99) std::this_thread::sleep_until(begin + std::chrono::milliseconds(i / 10));
        }
    });
    // Each message gets up to 5 s. The sender is joined only after collecting, so sending and
    // collecting run together.
    const auto got = messages(kCount, 5s);
    sender.join();
    ASSERT_EQ(got.size(), static_cast<std::size_t>(kCount));
    // Every number from 0 up must come in its place, so no datagram was lost or reordered.
    for (int i = 0; i < kCount; ++i) ASSERT_EQ(got[i]["values"][0]["value"], std::to_string(i)) << i;
    // No drop was logged.
    EXPECT_EQ(log().find("dropped"), std::string::npos);
}

// A page loaded again starts the server again; the game knows only the ports it was told.
TEST_F(OscServer, AStartUnderTheSameNameKeepsTheRunningServer) {
    start_console();
    const Json first = start();
    const std::uint16_t port = port_of(first);
    const std::uint16_t http = http_port();
    console->call("set_osc_receive_address_whitelist", Json{{"whitelist", {"/x"}}});
    const std::string pid = std::to_string(console->process().pid());
    // What the helper was last run with after the first start.
    const Json advertised = Json::array({pid, std::to_string(port), std::to_string(http), "Quelmo"});
    ASSERT_TRUE(last_run_is(advertised));
    const std::size_t helper_runs = runs().size();

    // A second start under the same name answers with the same address.
    EXPECT_EQ(start(), first);
    EXPECT_NE(log().find("[INFO] [Core] OSC server already running on 0.0.0.0:" + std::to_string(port) +
                         ": kept, with its OSCQuery server"),
              std::string::npos)
        << log();
    // Both starts log their start, but the socket, the HTTP server and the receiver task each
    // began only once, and nothing was stopped.
    EXPECT_EQ(log_count("[Core] Starting OSC server"), 2u);
    for (const char* once :
         {"[Core] OSC server listening on", "[Core] OSCQuery server listening on", "[Core] Starting OSC receiver task"})
        EXPECT_EQ(log_count(once), 1u) << once;
    EXPECT_EQ(log_count("Stopping OSC server"), 0u);
    send_datagram(port, padded("/x") + padded(","));
    EXPECT_EQ(messages(1).size(), 1u) << "the receiver still forwards";
    const Json info = Json::parse(curl({"http://127.0.0.1:" + std::to_string(http) + "/?HOST_INFO"}).output);
    EXPECT_EQ(info["OSC_PORT"], port);
    // The helper goes on advertising the same ports: no run of it since.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(runs().size(), helper_runs);
    EXPECT_TRUE(last_run_is(advertised));
    EXPECT_EQ(log_count("[Core] Terminated OSC receiver task\n"), 0u);
}

TEST_F(OscServer, AnotherNameOrAStopEndsTheServerAndTheNextStartBindsAnew) {
    start_console();
    const std::uint16_t first = port_of(start());
    const std::uint16_t first_http = http_port();
    console->call("set_osc_receive_address_whitelist", Json{{"whitelist", {"/x"}}});
    const Json other = console->call("start_osc_server", Json{{"serviceName", "Other"}});
    const std::uint16_t second = port_of(other);
    const std::uint16_t second_http = http_port();
    // A new name gives new OSC and HTTP ports and stops the old server once.
    EXPECT_NE(first, second);
    EXPECT_NE(first_http, second_http);
    EXPECT_EQ(log_count("Stopping OSC server"), 1u);
    send_datagram(first, padded("/x") + padded(","));
    EXPECT_TRUE(messages(1, 500ms).empty()) << "the old port forwards nothing";
    // curl exit code 7 means it could not connect, so the old HTTP port is closed.
    EXPECT_EQ(curl({"http://127.0.0.1:" + std::to_string(first_http) + "/"}).exit_code, 7);
    EXPECT_EQ(log_count("[Core] Terminated OSC receiver task\n"), 1u);
    const std::string pid = std::to_string(console->process().pid());
    EXPECT_TRUE(last_run_is(Json::array({pid, std::to_string(second), std::to_string(second_http), "Other"})));

    EXPECT_EQ(console->call("stop_osc_server"), Json({{"result", nullptr}}));
    EXPECT_EQ(curl({"http://127.0.0.1:" + std::to_string(second_http) + "/"}).exit_code, 7);
    send_datagram(second, padded("/x") + padded(","));
    EXPECT_TRUE(messages(1, 500ms).empty());
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(log_count("[Core] Terminated OSC receiver task\n"), 2u);
    // After a stop, the helper's last run carries only the pid.
    EXPECT_TRUE(last_run_is(Json::array({pid})));

    // After a stop the same name starts afresh. The stopped port is free again; held here, the
    // new server cannot be on it. Two starts sent together: the first binds, the second keeps it.
    const int held = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in self{};
    self.sin_family = AF_INET;
    self.sin_port = htons(second);
    EXPECT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&self), sizeof self), 0);
    // Both lines are written before any answer is read. The second start finds the server the
    // first made and answers the same.
    console->send_line(R"({"cmd":"start_osc_server","args":{"serviceName":"Other"}})");
    console->send_line(R"({"cmd":"start_osc_server","args":{"serviceName":"Other"}})");
    const Json again = console->read_answer();
    EXPECT_EQ(console->read_answer(), again);
    ::close(held);
    const std::uint16_t third = port_of(again);
    EXPECT_NE(third, second);
    // This is the third listen in all, and the kept line appears once, for the second of these two
    // starts.
    EXPECT_EQ(log_count("[Core] OSC server listening on"), 3u);
    EXPECT_EQ(log_count(": kept, with its OSCQuery server"), 1u);
    send_datagram(third, padded("/x") + padded(","));
    EXPECT_EQ(messages(1).size(), 1u);
    const std::uint16_t third_http = http_port();
    EXPECT_TRUE(last_run_is(Json::array({pid, std::to_string(third), std::to_string(third_http), "Other"})));

    // The stop ends the one receiver and the HTTP service.
    EXPECT_EQ(console->call("stop_osc_server"), Json({{"result", nullptr}}));
    std::this_thread::sleep_for(100ms);
    // The stop ended the third receiver.
    EXPECT_EQ(log_count("[Core] Terminated OSC receiver task\n"), 3u);
    EXPECT_EQ(curl({"http://127.0.0.1:" + std::to_string(third_http) + "/"}).exit_code, 7);
}

namespace {

// The receive socket of the console, shared with the test (pidfd_getfd): what the test does to it
// happens to the console's own socket.
int take_receive_socket(pid_t pid, std::uint16_t port) {
    // pidfd_getfd copies each descriptor of the console listed in /proc, and a copy is kept only
    // if it is an IPv4 datagram socket bound to `port`. Other copies are closed. The result is -1
    // when none matches or the pidfd cannot be opened.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) return -1;
    int found = -1;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        const int fd = static_cast<int>(::syscall(SYS_pidfd_getfd, pidfd, std::stoi(entry.path().filename()), 0));
        if (fd < 0) continue;
        sockaddr_in address{};
        socklen_t length = sizeof address;
        int type = 0;
        socklen_t type_length = sizeof type;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 && address.sin_family == AF_INET &&
            ntohs(address.sin_port) == port && ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &type_length) == 0 &&
            type == SOCK_DGRAM) {
            // The caller owns this copy and must close it.
            found = fd;
            break;
        }
        ::close(fd);
    }
    ::close(pidfd);
    return found;
}

}  // namespace

// Ends the receiver with a real socket error. It then checks that the next start under the same
// name binds a new server instead of keeping the failed one.
TEST_F(OscServer, AStartAfterTheReceiverFailedStartsAfresh) {
    start_console();
    const Json first = start();
    const std::uint16_t port = port_of(first);
    console->call("set_osc_receive_address_whitelist", Json{{"whitelist", {"/x"}}});
    // A real receive error: with IP_RECVERR on, the refusal of a datagram the socket sent to a
    // closed port is the answer of its next receive.
    const int shared = take_receive_socket(console->process().pid(), port);
    ASSERT_GE(shared, 0) << "the console's receive socket";
    const int on = 1;
    // IP_RECVERR set through the copy applies to the console's own socket, since both refer to it.
    ASSERT_EQ(::setsockopt(shared, IPPROTO_IP, IP_RECVERR, &on, sizeof on), 0);
    std::uint16_t closed = 0;
    {
        // A port that was free, closed again when the peer goes out of scope.
        const quelmo::test::UdpPeer gone;
        closed = gone.port();
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(closed);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Sent from the console's own socket, so the refusal comes back to its receiver.
    ASSERT_EQ(::sendto(shared, "x", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 1);
    bool ended = false;
    // Waits up to 100 × 50 ms = 5 s for the receiver task to end.
    for (int i = 0; i < 100 && !ended; ++i) {
        ended = log_count("[Core] Terminated OSC receiver task\n") == 1;
        if (!ended) std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(ended) << log();
    EXPECT_NE(log().find("[ERROR] [Core] Error receiving on OSC socket: Connection refused"), std::string::npos);

    // The test still holds the old socket, so the new one is on another port.
    const std::uint16_t again = port_of(start());
    ::close(shared);
    EXPECT_NE(again, port);
    EXPECT_EQ(log_count("Stopping OSC server"), 1u);
    send_datagram(again, padded("/x") + padded(","));
    EXPECT_EQ(messages(1).size(), 1u);
}

TEST_F(OscServer, AMissingOrUnrunnableHelperFailsTheStartCleanly) {
    // A helper path with no file behind it yet.
    helper = dir / "helper";
    start_console();
    // The start answers a null result, after the OSC socket was bound and logged.
    EXPECT_EQ(start(), Json({{"result", nullptr}}));
    EXPECT_NE(log().find("[Core] Failed to start OSCQuery server: InitError(\n    MDNSExecutableNotFound,\n)"),
              std::string::npos);
    const std::string all = log();
    const std::string mark = "[Core] OSC server listening on 0.0.0.0:";
    // The port of the latest listen line.
    const auto port = static_cast<std::uint16_t>(std::stoi(all.substr(all.rfind(mark) + mark.size())));
    // The receive port was closed again: it can be bound anew.
    const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in self{};
    self.sin_family = AF_INET;
    self.sin_port = htons(port);
    // Binding that port again succeeds only if the failed start released it.
    EXPECT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&self), sizeof self), 0);
    ::close(probe);

    // A helper that cannot be run: the HTTP port it logged is closed again.
    std::filesystem::copy_file(kFake, helper);
    std::filesystem::permissions(helper, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(start(), Json({{"result", nullptr}}));
    EXPECT_NE(log().find("[Core] Failed to advertise OSCQuery server: InitError(\n    MDNSInitFailed,\n)"),
              std::string::npos);
    // The HTTP port of this start no longer accepts connections (curl exit code 7).
    EXPECT_EQ(curl({"http://127.0.0.1:" + std::to_string(http_port()) + "/"}).exit_code, 7);

    // With execute permission restored, the same helper path starts a server that answers over
    // HTTP.
    std::filesystem::permissions(helper, std::filesystem::perms::owner_all);
    EXPECT_TRUE(start()["result"].is_string());
    EXPECT_EQ(curl({"http://127.0.0.1:" + std::to_string(http_port()) + "/avatar"}).exit_code, 0);
}

TEST_F(OscServer, TheHelperEndsWithAKilledProgram) {
    // A process counts as ended when its stat file gives no text or its state field reads Z.
    const auto ended = [](pid_t pid) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text;
        std::getline(stat, text);
        // Gone, or ended and waiting for its new parent to reap it.
        return text.empty() || text.find(") Z ") != std::string::npos;
    };
    start_console();
    ASSERT_TRUE(last_run_is(Json::array({std::to_string(console->process().pid()), std::to_string(port_of(start())),
                                         std::to_string(http_port()), "Quelmo"})));
    // The helper's own pid, taken from its record.
    const auto helper_pid = runs().back()["pid"].get<pid_t>();
    ASSERT_FALSE(ended(helper_pid));

    // No stop reaches the helper: it sees the end of the pid it was given.
    console->process().signal(SIGKILL);
    ASSERT_TRUE(console->process().wait(5s));
    bool gone = false;
    // Polled for up to 60 × 50 ms = 3 s.
    for (int i = 0; i < 60 && !gone; ++i) {
        gone = ended(helper_pid);
        if (!gone) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(gone) << "the helper stayed behind";
}
