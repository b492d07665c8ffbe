// The helper's output lines as the client reads them, and the error forms it logs.
#include "lullmerevr_oscquery/client.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "support/log_lines.hpp"
#include "support/run.hpp"

using lullmerevr_oscquery::handle_sidecar_line;
using lullmerevr_oscquery::OSCQueryError;
using lullmerevr_oscquery::OSCQueryInitError;
using quelmo::test::run;

// Checks the multi-line debug form of an error: the carried value sits on its own line, indented
// four spaces, with a trailing comma. An OS error also shows its code, its kind name and its
// message.
TEST(OscQueryErrors, PrettyFormIndentsTheCarriedValue) {
    EXPECT_EQ(pretty(OSCQueryError::from_init(OSCQueryInitError::NotYetInitialized)),
              "InitError(\n    NotYetInitialized,\n)");
    // The expected text fixes the code as 98, so this case holds only where EADDRINUSE has that
    // value.
    EXPECT_EQ(pretty(OSCQueryError::from_io(std::error_code(EADDRINUSE, std::system_category()))),
              "IO(\n    Os {\n        code: 98,\n        kind: AddrInUse,\n        message: \"Address already in "
              "use\",\n    },\n)");
}

TEST(SidecarLines, EachLineIsStoredOrLoggedAndTheEndpointKeepsItsValue) {
    // Captures log lines for the whole test, so each case can compare the count before and after
    // its line.
    quelmo::test::LogLines log;
    struct Case {
        std::string line;
        std::string error;  // the Error line's message; empty when none
        // The endpoint expected after the line; it is never nullopt here because the first row
        // already stores one.
        std::optional<std::string> osc_after;
    };
    // Prefix for a malformed line, such as one with trailing whitespace or a space after the
    // colon.
    const std::string kLine = "Invalid VRC_OSC_ADDR_DISCOVERY line: ";
    const std::string kAddress = "Invalid VRC_OSC_ADDR_DISCOVERY address: ";
    const std::string kPort = "Invalid VRC_OSC_ADDR_DISCOVERY port: ";
    // A leading plus on the port is accepted and dropped from the stored form (+9000 becomes
    // 9000). Lines with a differently cased keyword, a leading space, or nothing after the keyword
    // are neither stored nor logged.
    const Case cases[] = {
        {"VRC_OSC_ADDR_DISCOVERY 192.168.1.20:9000", "", "192.168.1.20:9000"},
        {"VRC_OSC_ADDR_DISCOVERY 192.168.1.20:9001", "", "192.168.1.20:9001"},
        {"VRC_OSC_ADDR_DISCOVERY 10.0.0.2:+9000", "", "10.0.0.2:9000"},
        {"VRC_OSC_ADDR_DISCOVERY 10.0.0.2:9000 ", kLine + "VRC_OSC_ADDR_DISCOVERY 10.0.0.2:9000 ", "10.0.0.2:9000"},
        {"VRC_OSC_ADDR_DISCOVERY 10.0.0.3: 9000", kLine + "VRC_OSC_ADDR_DISCOVERY 10.0.0.3: 9000", "10.0.0.2:9000"},
        {"VRC_OSC_ADDR_DISCOVERY fe80::1:9000", kAddress + "fe80::1:9000", "10.0.0.2:9000"},
        {"VRC_OSC_ADDR_DISCOVERY [::1]:9000", kAddress + "[::1]:9000", "10.0.0.2:9000"},
        {"VRC_OSC_ADDR_DISCOVERY 10.0.0.4:70000", kPort + "70000", "10.0.0.2:9000"},
        {"VRC_OSC_ADDR_DISCOVERY 10.0.0.4:-1", kPort + "-1", "10.0.0.2:9000"},
        {"VRC_OSC_ADDR_DISCOVERY 10.0.0.4:", kPort, "10.0.0.2:9000"},
        // Only a dotted IPv4 literal is an endpoint; nothing of a refused line is kept.
        {"VRC_OSC_ADDR_DISCOVERY :9000", kAddress + ":9000", "10.0.0.2:9000"},
        {"VRC_OSC_ADDR_DISCOVERY vrchat.local:9000", kAddress + "vrchat.local:9000", "10.0.0.2:9000"},
        {"VRC_OSC_ADDR_DISCOVERY ", kAddress, "10.0.0.2:9000"},
        // The helper's text is escaped in the log.
        {"VRC_OSC_ADDR_DISCOVERY 1.2.3.4:9\x1b[2J", kPort + "9\\u{1b}[2J", "10.0.0.2:9000"},
        {"VRC_OSC_ADDR_DISCOVERY", "", "10.0.0.2:9000"},
        {"vrc_osc_addr_discovery 10.0.0.9:1", "", "10.0.0.2:9000"},
        {" VRC_OSC_ADDR_DISCOVERY 10.0.0.9:1", "", "10.0.0.2:9000"},
        {"VRC_OSCQUERY_ADDR_DISCOVERY 127.0.0.1:0", "", "10.0.0.2:9000"},
    };
    for (const auto& c : cases) {
        // The count taken before the line lets the check below prove that a refused line logs
        // exactly one line.
        const std::size_t before = log.lines().size();
        run(handle_sidecar_line(c.line));
        // Checked for every row, logged ones included, so a refused line cannot overwrite the kept
        // endpoint.
        EXPECT_EQ(run(lullmerevr_oscquery::oscquery_vrchat_osc_address()), c.osc_after) << c.line;
        // Rows with an empty error are not checked for log output.
        if (c.error.empty()) continue;
        // Each log line starts with the module path and the level in brackets.
        EXPECT_TRUE(log.saw("[lullmerevr_oscquery::client][ERROR] " + c.error)) << c.line;
        EXPECT_EQ(log.lines().size(), before + 1) << c.line;
    }
    // The last row uses the other keyword, which is stored separately: port 0 is accepted there,
    // and the OSC endpoint stayed as it was.
    EXPECT_EQ(run(lullmerevr_oscquery::oscquery_vrchat_oscquery_address()), "127.0.0.1:0");
}

TEST(SidecarLines, AnEndpointNotReportedAgainIsForgotten) {
    // Shortened so the test only has to wait 250 ms for an endpoint to expire.
    lullmerevr_oscquery::endpoint_max_age.set(std::chrono::milliseconds(200));
    run(handle_sidecar_line("VRC_OSCQUERY_ADDR_DISCOVERY 127.0.0.1:9001"));
    EXPECT_EQ(run(lullmerevr_oscquery::oscquery_vrchat_oscquery_address()), "127.0.0.1:9001");
    // 50 ms past the age, so the stored address has expired by the next read.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_EQ(run(lullmerevr_oscquery::oscquery_vrchat_oscquery_address()), std::nullopt);
    // The same report again stores the address anew, and its age counts from this report.
    run(handle_sidecar_line("VRC_OSCQUERY_ADDR_DISCOVERY 127.0.0.1:9001"));
    EXPECT_EQ(run(lullmerevr_oscquery::oscquery_vrchat_oscquery_address()), "127.0.0.1:9001");
}
