/*
 * Tests which window labels may call which plugin operations, which addresses the opener accepts,
 * and that the table of plugin operations has unique, well-formed names. check_plugin_call returns
 * no value to allow a call and a refusal text otherwise, so each case compares that presence with
 * the expected answer and the text with a fixed pattern.
 */
#include "shell/grants.hpp"

#include <gtest/gtest.h>

#include <set>

#include "shell/plugins/plugin.hpp"

namespace quelmo::shell {
namespace {

using core::Json;

// Matching is exact: "Version" with a capital V is refused, as are the unknown label "other", the
// empty label, and a non-plugin name; close_kept_open is granted to "main" only.
TEST(Grants, WhichWindowMayCallWhat) {
    struct Case {
        std::string_view operation;
        std::string_view label;
        bool allowed;
    } cases[] = {
        {"plugin:app|version", "main", true},
        {"plugin:app|version", "settings", true},
        {"plugin:window|start_dragging", "main", true},
        {"plugin:window|close_kept_open", "main", true},
        {"plugin:window|close_kept_open", "settings", false},
        {"plugin:app|version", "other", false},
        {"plugin:app|version", "", false},
        {"plugin:process|exit", "main", false},
        {"plugin:process|restart", "settings", false},
        {"plugin:app|Version", "main", false},
        {"show_path_in_file_manager", "main", false},
    };
    for (const auto& c : cases) {
        auto refusal = check_plugin_call(c.operation, c.label, Json::object());
        EXPECT_EQ(!refusal.has_value(), c.allowed) << c.operation << " from " << c.label;
        if (refusal) {
            // Every refusal for a call not granted has this one shape, with the operation name as
            // given.
            EXPECT_EQ(*refusal, "Command " + std::string(c.operation) + " not allowed by ACL");
        }
    }
}

TEST(Grants, OpenerOnlyForWebMailAndPhoneAddresses) {
    struct Case {
        std::string_view url;
        bool allowed;
    } cases[] = {
        {"https://example.org/x", true},
        {"http://localhost:8080", true},
        {"mailto:someone@example.org", true},
        {"tel:0123456", true},
        {"https://", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"/usr/bin/xterm", false},
        {"--help", false},
        {"ftp://example.org", false},
    };
    for (const auto& c : cases) {
        auto refusal = check_plugin_call("plugin:opener|open_url", "main", Json{{"url", c.url}});
        EXPECT_EQ(!refusal.has_value(), c.allowed) << c.url;
        if (refusal) {
            EXPECT_EQ(*refusal, "Not allowed to open url " + std::string(c.url));
        }
    }
    // A call with no "url" argument at all is refused as well.
    EXPECT_TRUE(check_plugin_call("plugin:opener|open_url", "main", Json::object()));
}

// A second row under a name would never be reached: the first one's grant decides.
TEST(PluginTable, NamesAreUniqueAndWellFormed) {
    // insert's second member is false on a repeat, which flags a name listed twice.
    std::set<std::string_view> seen;
    for (const plugins::PluginOperation& operation : plugins::plugin_operations()) {
        EXPECT_TRUE(seen.insert(operation.name).second) << operation.name;
        EXPECT_TRUE(operation.name.starts_with("plugin:") && operation.name.find('|') != std::string_view::npos)
            << operation.name;
        // Every row must carry a callable to run.
        EXPECT_TRUE(operation.run) << operation.name;
    }
}

}  // namespace
}  // namespace quelmo::shell
