/*
 * Tests check_plugin_call, which takes an operation name, the calling window's label and the
 * call's JSON arguments, and returns nothing when the call is allowed or else the exact refusal
 * text. The first test sets XDG_DATA_HOME to a scratch home before asking core::app_data_dir for
 * the data directory. It adds a folder with an "-evil" suffix and a symlink to /etc, then runs a
 * table of calls whose expected results are compared exactly. The second test walks the operations
 * granted to each window label.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "core/paths.hpp"
#include "shell/grants.hpp"
#include "shell/plugins/plugin.hpp"

namespace quelmo::shell::plugins {
namespace {

namespace fs = std::filesystem;
using core::Json;

// Every refusal of the grant check, in the check's order: the window, then the HTTP address,
// then the path.
TEST(GrantTable, RefusesWithExactTexts) {
    // The process id keeps parallel runs of the test binary apart, and remove_all clears anything
    // an earlier run with the same id left behind.
    const fs::path home = fs::temp_directory_path() / ("quelmo-grants-" + std::to_string(::getpid()));
    fs::remove_all(home);
    ::setenv("XDG_DATA_HOME", home.c_str(), 1);
    const fs::path data = core::app_data_dir();
    fs::create_directories(data);
    // Backs the d + "-evil" case below, whose path shares the data directory's text as a prefix
    // and is still expected to be refused.
    fs::create_directories(home / "app.quelmo.desktop-evil");
    // A link inside the data directory that leads to /etc; the "etc/passwd" case expects it to
    // pass this check.
    fs::create_symlink("/etc", data / "etc");
    const std::string d = data.string();

    // A refusal of nullopt means the call must be allowed; any text must match the check's result
    // character for character.
    struct Case {
        std::string_view operation;
        std::string_view window;
        Json args;
        std::optional<std::string> refusal;
    } cases[] = {
        {"plugin:fs|read_text_file", "main", {{"path", "app_settings.dat"}, {"baseDir", "AppData"}}, std::nullopt},
        {"plugin:fs|write_text_file", "settings", {{"path", d + "/stat_session.tmp"}, {"contents", ""}}, std::nullopt},
        {"plugin:fs|read_text_file",
         "main",
         {{"path", "../../.ssh/id_rsa"}, {"baseDir", "AppData"}},
         "forbidden path: " + d + "/../../.ssh/id_rsa"},
        {"plugin:fs|read_text_file", "main", {{"path", "/tmp/x"}}, "forbidden path: /tmp/x"},
        {"plugin:fs|write_text_file",
         "main",
         {{"path", d + "-evil/app_settings.dat"}, {"contents", ""}},
         "forbidden path: " + d + "-evil/app_settings.dat"},
        // On the main thread only the text is checked; where the link leads is the job's check.
        {"plugin:fs|read_text_file", "main", {{"path", "etc/passwd"}, {"baseDir", "AppData"}}, std::nullopt},
        {"plugin:fs|rename",
         "main",
         {{"oldPath", "a"}, {"oldPathBaseDir", "AppData"}, {"newPath", "/etc/cron.d/a"}},
         "forbidden path: /etc/cron.d/a"},
        {"plugin:http|fetch", "main", {{"url", "http://127.0.0.1:9001/?HOST_INFO"}}, std::nullopt},
        {"plugin:http|fetch", "settings", {{"url", "http://localhost:41234/x"}}, std::nullopt},
        {"plugin:http|fetch", "main", {{"url", "http://localhost/"}}, std::nullopt},
        {"plugin:http|fetch",
         "main",
         {{"url", "http://192.168.1.5:9001/?HOST_INFO"}},
         "url not allowed on the configured scope: http://192.168.1.5:9001/?HOST_INFO"},
        {"plugin:http|fetch",
         "main",
         {{"url", "https://127.0.0.1:9001/"}},
         "url not allowed on the configured scope: https://127.0.0.1:9001/"},
        {"plugin:http|fetch",
         "main",
         {{"url", "http://[::1]:9001/"}},
         "url not allowed on the configured scope: http://[::1]:9001/"},
        {"plugin:http|fetch",
         "main",
         {{"url", "http://127.0.0.1:x@evil.example/"}},
         "url not allowed on the configured scope: http://127.0.0.1:x@evil.example/"},
        {"plugin:http|fetch",
         "main",
         {{"url", "http://localhost.evil.example/"}},
         "url not allowed on the configured scope: http://localhost.evil.example/"},
        {"plugin:updater|check", "main", Json::object(), std::nullopt},
        {"plugin:updater|check", "settings", Json::object(), "Command plugin:updater|check not allowed by ACL"},
        {"plugin:updater|download_and_install", "settings", Json::object(),
         "Command plugin:updater|download_and_install not allowed by ACL"},
        {"plugin:process|restart", "main", Json::object(), "Command plugin:process|restart not allowed by ACL"},
        {"plugin:process|restart", "settings", Json::object(), "Command plugin:process|restart not allowed by ACL"},
        // The window comes first: a refused window learns nothing of the scope.
        {"plugin:fs|read_text_file",
         "other",
         {{"path", "/etc/passwd"}},
         "Command plugin:fs|read_text_file not allowed by ACL"},
    };
    // The failure message prints the operation, window and arguments so a failing row can be found
    // in the table.
    for (const auto& c : cases) {
        EXPECT_EQ(check_plugin_call(c.operation, c.window, c.args), c.refusal)
            << c.operation << " from " << c.window << " with " << c.args;
    }
    // EXPECT_EQ does not abort the test, so this cleanup is reached even when rows fail.
    fs::remove_all(home);
}

// The groups the page may use, each granted to both windows, the updater to the main one only.
TEST(GrantTable, GrantsEveryGroupToItsWindows) {
    // Each entry must get past the window check from both "main" and "settings".
    const std::string_view both[] = {
        "plugin:app|version",
        "plugin:app|name",
        "plugin:app|identifier",
        "plugin:app|shell_version",
        "plugin:app|bundle_type",
        "plugin:event|listen",
        "plugin:event|emit_to",
        "plugin:dialog|ask",
        "plugin:dialog|confirm",
        "plugin:dialog|message",
        "plugin:dialog|open",
        "plugin:dialog|save",
        "plugin:fs|exists",
        "plugin:fs|mkdir",
        "plugin:fs|read_text_file",
        "plugin:fs|write_text_file",
        "plugin:fs|read_text_file_lines",
        "plugin:fs|read_file",
        "plugin:fs|write_file",
        "plugin:fs|remove",
        "plugin:fs|rename",
        "plugin:fs|copy_file",
        "plugin:fs|read_dir",
        "plugin:fs|stat",
        "plugin:fs|lstat",
        "plugin:fs|truncate",
        "plugin:fs|watch",
        "plugin:http|fetch",
        "plugin:http|fetch_send",
        "plugin:http|fetch_read_body",
        "plugin:http|fetch_cancel",
        "plugin:image|new",
        "plugin:log|log",
        "plugin:menu|new",
        "plugin:tray|new",
        "plugin:notification|notify",
        "plugin:notification|is_permission_granted",
        "plugin:notification|request_permission",
        "plugin:os|os_type",
        "plugin:os|version",
        "plugin:os|locale",
        "plugin:os|hostname",
        "plugin:path|join",
        "plugin:path|normalize",
        "plugin:path|dirname",
        "plugin:path|basename",
        "plugin:path|extname",
        "plugin:path|is_absolute",
        "plugin:path|resolve_directory",
        "plugin:resources|close",
        "plugin:opener|open_url",
        "plugin:websocket|connect",
        "plugin:websocket|send",
        "plugin:webview|create_webview_window",
        "plugin:webview|get_all_webviews",
        "plugin:window|inner_size",
        "plugin:window|current_monitor",
        "plugin:window|start_dragging",
        "plugin:window|set_closable",
        "plugin:usage|record",
    };
    // Only the ACL refusal counts as a failure here: with an empty argument object a call may
    // still be refused by a path or URL check, and that result, like nullopt, passes.
    for (std::string_view operation : both)
        for (std::string_view window : {"main", "settings"})
            EXPECT_FALSE(check_plugin_call(operation, window, Json::object()) ==
                         "Command " + std::string(operation) + " not allowed by ACL")
                << operation << " from " << window;
    // The four updater operations are granted to "main" alone.
    for (std::string_view operation : {"plugin:updater|check", "plugin:updater|download", "plugin:updater|install",
                                       "plugin:updater|download_and_install"}) {
        // From "main", an empty argument object is enough for the call to be allowed outright.
        EXPECT_EQ(check_plugin_call(operation, "main", Json::object()), std::nullopt) << operation;
        // An engaged optional converts to true, so any refusal text from "settings" passes; the
        // exact text is checked in the table above.
        EXPECT_TRUE(check_plugin_call(operation, "settings", Json::object())) << operation;
    }
}

}  // namespace
}  // namespace quelmo::shell::plugins
