// The command road through quelmo-console, the core without a window.
#include "support/console.hpp"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using quelmo::core::Json;
using quelmo::test::Console;

namespace {

// The developer-tools lines among what the console printed besides answers; other modules send
// events of their own (headset tracking reports its status at start).
std::vector<Json> devtools_lines(const Console& console) {
    // Keeps only the lines that carry a "devtools" key, in the order they were printed, and drops
    // every other event.
    std::vector<Json> out;
    for (const Json& line : console.pending_events())
        if (line.contains("devtools")) out.push_back(line);
    return out;
}

}  // namespace

// The errors are compared as whole strings. An empty name leaves two spaces after "Command". A
// missing key, the snake_case spelling window_label, an integer and null each give their own
// invalid-args text, and each of them names windowLabel.
TEST(ConsoleCommands, UnknownNamesArgumentRulesAndExistingCommands) {
    Console console;
    EXPECT_EQ(console.call("nope"), (Json{{"error", "Command nope not found"}}));
    EXPECT_EQ(console.call(""), (Json{{"error", "Command  not found"}}));
    EXPECT_EQ(console.call("show_path_in_file_manager"),
              (Json{{"error",
                     "invalid args `path` for command `show_path_in_file_manager`: command "
                     "show_path_in_file_manager missing required key path"}}));
    EXPECT_EQ(console.call("open_devtools_for_window", {{"windowLabel", 5}}),
              (Json{{"error",
                     "invalid args `windowLabel` for command `open_devtools_for_window`: invalid type: "
                     "integer `5`, expected a string"}}));
    EXPECT_EQ(console.call("open_devtools_for_window", {{"window_label", "main"}}),
              (Json{{"error",
                     "invalid args `windowLabel` for command `open_devtools_for_window`: command "
                     "open_devtools_for_window missing required key windowLabel"}}));
    EXPECT_EQ(console.call("open_devtools_for_window", {{"windowLabel", nullptr}}),
              (Json{{"error",
                     "invalid args `windowLabel` for command `open_devtools_for_window`: invalid type: "
                     "null, expected a string"}}));
    // This request is written raw rather than through call, so it carries a "bytes" field and no
    // "args". Its answer is read separately.
    console.send_line(R"({"cmd": "open_devtools_for_window", "bytes": [1, 2]})");
    EXPECT_EQ(console.read_answer(),
              (Json{{"error",
                     "invalid args `windowLabel` for command `open_devtools_for_window`: command "
                     "open_devtools_for_window expected a value for key windowLabel but the IPC call used a "
                     "bytes payload"}}));
    // A release version opens no developer tools, whatever the label.
    EXPECT_EQ(console.call("open_devtools_for_window", {{"windowLabel", "main"}}), (Json{{"result", nullptr}}));
    // The 200 ms drain gives a late devtools line time to show up, so an empty list means none was
    // printed.
    console.drain(200ms);
    EXPECT_TRUE(devtools_lines(console).empty());
}

// All three requests are written before any answer is read. Each answer must match the position of
// its request, so the quick not-found errors cannot overtake the valid command between them.
TEST(ConsoleCommands, AnswersKeepTheOrderOfTheRequests) {
    Console console;
    console.send_line(R"({"cmd": "nope1"})");
    console.send_line(R"({"cmd": "open_devtools_for_window", "args": {"windowLabel": "x"}})");
    console.send_line(R"({"cmd": "nope2"})");
    EXPECT_EQ(console.read_answer(), (Json{{"error", "Command nope1 not found"}}));
    EXPECT_EQ(console.read_answer(), (Json{{"result", nullptr}}));
    EXPECT_EQ(console.read_answer(), (Json{{"error", "Command nope2 not found"}}));
}

// Only the lowercase pre-release tag counts. With "0.3.0-beta.2" the main window's tools open at
// start and again for the command. With "0.3.0-Beta" no devtools line appears, although the
// command still answers null.
TEST(StartUp, BetaVersionOpensMainDeveloperToolsAndOnlyThenTheCommandDoes) {
    Console beta(std::map<std::string, std::string>{{"QUELMO_CONSOLE_VERSION", "0.3.0-beta.2"}});
    EXPECT_EQ(beta.call("open_devtools_for_window", {{"windowLabel", "main"}}), (Json{{"result", nullptr}}));
    beta.drain(200ms);
    // Once by the start-up task, once by the command.
    ASSERT_EQ(devtools_lines(beta).size(), 2u);
    // Both lines name "main": one from the start-up task, one from the label the command was
    // given.
    for (const Json& line : devtools_lines(beta)) EXPECT_EQ(line, (Json{{"devtools", "main"}}));

    Console capital_beta(std::map<std::string, std::string>{{"QUELMO_CONSOLE_VERSION", "0.3.0-Beta"}});
    EXPECT_EQ(capital_beta.call("open_devtools_for_window", {{"windowLabel", "main"}}), (Json{{"result", nullptr}}));
    capital_beta.drain(200ms);
    EXPECT_TRUE(devtools_lines(capital_beta).empty());
}
