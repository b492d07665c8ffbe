/*
 * Tests the file plugin's operations, and the scope check under them, against a throwaway data
 * home. Each test points XDG_DATA_HOME at a folder of its own in SetUp and puts the old value back
 * in TearDown, so core::app_data_dir() lands inside it. call finds an operation by name in
 * file_operations() and runs it to completion. resolve_in_scope is checked case by case for paths
 * inside, outside and through links, then the operations are run for round trips and for their
 * exact refusal and failure texts.
 */
#include "shell/plugins/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/paths.hpp"
#include "shell/plugins/file_scope.hpp"
#include "support/run.hpp"

namespace quelmo::shell::plugins {
namespace {

namespace fs = std::filesystem;
using core::CommandOutcome;
using core::Json;

// A data home of its own for each test, so the application folders are ours to fill.
class FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The pid and the test name keep each test's folder apart from other tests and runs; any
        // leftover is removed before the folder is made again.
        home_ = fs::temp_directory_path() / ("quelmo-files-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(home_);
        fs::create_directories(home_);
        // An unset variable is kept here as an empty string, and that string is what TearDown sets
        // back.
        previous_ = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
        ::setenv("XDG_DATA_HOME", home_.c_str(), 1);
    }
    void TearDown() override {
        ::setenv("XDG_DATA_HOME", previous_.c_str(), 1);
        fs::remove_all(home_);
    }

    // A linear search by name; an unknown name records a failure and returns a rejection so the
    // test can go on.
    static CommandOutcome call(std::string_view name, Json args) {
        for (const auto& op : file_operations())
            if (op.name == name) return test::run(op.run(std::move(args)));
        ADD_FAILURE() << "no operation " << name;
        return CommandOutcome::reject("no operation");
    }

    // "escape" points through the link "deep" and then up: "deep/.." is the outside folder that
    // holds "secret", not the data folder. "inner" does the same through a link that stays inside.
    void links_through_links(const fs::path& data) {
        fs::create_directories(home_ / "outside/below");
        std::ofstream(home_ / "outside/secret") << "not for the page";
        fs::create_symlink(home_ / "outside/below", data / "deep");
        // Resolved against the data folder: "deep" leads to home_/outside/below and ".." then to
        // home_/outside, so "escape/secret" reaches home_/outside/secret.
        fs::create_symlink("deep/..", data / "escape");
        fs::create_directories(data / "folder/sub");
        fs::create_symlink("folder/sub", data / "in-deep");
        // "in-deep" leads to data/folder/sub and ".." to data/folder, so "inner/x" is
        // data/folder/x and stays inside.
        fs::create_symlink("in-deep/..", data / "inner");
    }

    fs::path home_;
    std::string previous_;
};

TEST_F(FilesTest, TheScopeHoldsOnlyTheApplicationFoldersAndWhatIsInside) {
    const fs::path data = core::app_data_dir();
    fs::create_directories(data);
    // A sibling whose name extends the data folder's, for the d + "-evil" case: sharing the
    // folder's path as a string prefix does not put a path in scope.
    fs::create_directories(home_ / "app.quelmo.desktop-evil");
    fs::create_symlink("/etc", data / "etc-link");
    // A link whose target does not exist; it is refused like the one that leads to /etc.
    fs::create_symlink("/etc/nothing-here", data / "dangling");
    links_through_links(data);
    const std::string d = data.string();
    struct Case {
        std::string path;
        std::optional<std::string_view> base;
        // Accepted cases include an absolute path without a base, the folder itself for an empty
        // path, and paths through folders that do not exist yet; a relative path without a base
        // and an unknown base name are refused, and refusals quote the joined path unnormalised.
        std::optional<std::string> refused;  // the full refusal text
    } cases[] = {
        {"app_settings.dat", "AppData", std::nullopt},
        {"", "AppData", std::nullopt},  // the folder itself
        {d + "/stat_session.tmp", std::nullopt, std::nullopt},
        {"quelmo-log.log", "AppLog", std::nullopt},
        {"sub/../app_settings.dat", "AppData", std::nullopt},
        {"not-yet/deeper/file", "AppData", std::nullopt},
        {"../../.ssh/id_rsa", "AppData", "forbidden path: " + d + "/../../.ssh/id_rsa"},
        {"/tmp/x", std::nullopt, "forbidden path: /tmp/x"},
        {"/tmp/x", "AppData", "forbidden path: /tmp/x"},
        {d + "-evil/x", std::nullopt, "forbidden path: " + d + "-evil/x"},
        {"etc-link/passwd", "AppData", "forbidden path: " + d + "/etc-link/passwd"},
        {"etc-link", "AppData", "forbidden path: " + d + "/etc-link"},
        {"dangling", "AppData", "forbidden path: " + d + "/dangling"},
        {"relative/file", std::nullopt, "forbidden path: relative/file"},
        {"escape/secret", "AppData", "forbidden path: " + d + "/escape/secret"},
        {"escape", "AppData", "forbidden path: " + d + "/escape"},
        {"inner/app_settings.dat", "AppData", std::nullopt},
        {"x", "Home", "unknown base directory Home"},
    };
    const FileScope scope = FileScope::application();
    for (const auto& c : cases) {
        auto got = resolve_in_scope(scope, c.path, c.base);
        EXPECT_EQ(got.ok(), !c.refused) << c.path;
        // The text is compared only when both expected and result are refusals, so a wrong
        // acceptance is reported once, by the check above.
        if (c.refused && !got.ok()) {
            EXPECT_EQ(got.error(), *c.refused) << c.path;
        }
    }
    // Before anything exists the data folder and its files are still in scope.
    fs::remove_all(data);
    // Checked after the data folder was removed: a missing folder does not take its files out of
    // scope.
    EXPECT_TRUE(resolve_in_scope(scope, "app_settings.dat", "AppData").ok());
}

TEST_F(FilesTest, WriteReadAndRenameRoundTripInAppData) {
    // An empty path with base "AppData" names the data folder itself, and "recursive" creates any
    // missing parents.
    ASSERT_TRUE(call("plugin:fs|mkdir", {{"path", ""}, {"baseDir", "AppData"}, {"recursive", true}}).resolved);
    const Json tmp = {{"path", "app_settings.dat.tmp"}, {"baseDir", "AppData"}, {"contents", "{\"a\":1}\n"}};
    ASSERT_TRUE(call("plugin:fs|write_text_file", tmp).resolved);
    // Written under a temporary name and then renamed over the final one; the old name must be
    // gone afterwards.
    const auto renamed = call("plugin:fs|rename", {{"oldPath", "app_settings.dat.tmp"},
                                                   {"oldPathBaseDir", "AppData"},
                                                   {"newPath", "app_settings.dat"},
                                                   {"newPathBaseDir", "AppData"}});
    ASSERT_TRUE(renamed.resolved) << renamed.value;
    const Json at = {{"path", "app_settings.dat"}, {"baseDir", "AppData"}};
    EXPECT_EQ(call("plugin:fs|read_text_file", at).value, "{\"a\":1}\n");
    EXPECT_EQ(call("plugin:fs|exists", at).value, true);
    EXPECT_EQ(call("plugin:fs|exists", {{"path", "app_settings.dat.tmp"}, {"baseDir", "AppData"}}).value, false);
    // The file that came out of the rename must be writable by its owner.
    EXPECT_EQ((fs::status(core::app_data_dir() / "app_settings.dat").permissions() & fs::perms::owner_write),
              fs::perms::owner_write);
}

TEST_F(FilesTest, ExistsAnswersAnErrorWhenItCannotTell) {
    fs::create_directories(core::app_data_dir());
    // A name longer than the file system allows: the check fails, and that is no "missing".
    const auto refused = call("plugin:fs|exists", {{"path", std::string(300, 'a')}, {"baseDir", "AppData"}});
    EXPECT_FALSE(refused.resolved);
    EXPECT_NE(refused.value.get<std::string>().find("exists failed for "), std::string::npos) << refused.value;
    // A missing parent folder, unlike a name too long to check, answers false rather than an
    // error.
    EXPECT_EQ(call("plugin:fs|exists", {{"path", "missing/deeper"}, {"baseDir", "AppData"}}).value, false);
}

TEST_F(FilesTest, BytesLinesFoldersCopyStatAndRemove) {
    const fs::path data = core::app_data_dir();
    // Expects the outcome to have resolved and returns its value, so calls can be chained.
    auto ok = [](const CommandOutcome& outcome) {
        EXPECT_TRUE(outcome.resolved) << outcome.value;
        return outcome.value;
    };
    // Adds "path" and "baseDir" to whatever arguments are given, so each call names a path
    // relative to the data folder.
    auto at = [](std::string path, Json more = Json::object()) {
        more["path"] = std::move(path);
        more["baseDir"] = "AppData";
        return more;
    };
    ok(call("plugin:fs|mkdir", at("a/b", {{"recursive", true}})));
    // Contents are an array of byte values; the four include 0, 255, and the line-break bytes 10
    // and 13, which must come back unchanged.
    ok(call("plugin:fs|write_file", at("a/blob", {{"contents", {0, 255, 10, 13}}})));
    EXPECT_EQ(ok(call("plugin:fs|read_file", at("a/blob"))), Json({0, 255, 10, 13}));
    ok(call("plugin:fs|write_text_file", at("a/lines", {{"contents", "one\r\ntwo\n\nfour"}})));
    // Lines split at both "\r\n" and "\n", and the empty line is kept: "one\r\ntwo\n\nfour" gives
    // one, two, "", four.
    EXPECT_EQ(ok(call("plugin:fs|read_text_file_lines", at("a/lines"))), Json({"one", "two", "", "four"}));

    // The target is an absolute path with no base, accepted because it lies inside the data
    // folder.
    ok(call("plugin:fs|copy_file",
            {{"oldPath", "a/lines"}, {"oldPathBaseDir", "AppData"}, {"newPath", (data / "a/b/copy").string()}}));
    EXPECT_EQ(ok(call("plugin:fs|read_text_file", at("a/b/copy"))), "one\r\ntwo\n\nfour");

    Json names = Json::array();
    for (const auto& entry : ok(call("plugin:fs|read_dir", at("a")))) names.push_back(entry["name"]);
    // Sorted first because the test does not rely on read_dir's order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, Json({"b", "blob", "lines"}));

    fs::create_symlink("lines", data / "a/alias");
    const Json st = ok(call("plugin:fs|stat", at("a/alias")));
    EXPECT_EQ(st["isFile"], true);
    // stat follows the link to "lines": 3 + 2 + 3 + 1 + 1 + 4 bytes of "one\r\ntwo\n\nfour" give
    // 14.
    EXPECT_EQ(st["size"], 14);
    // lstat describes the link itself rather than its target.
    EXPECT_EQ(ok(call("plugin:fs|lstat", at("a/alias")))["isSymlink"], true);

    // A folder that still has entries is not removed without "recursive".
    const auto not_empty = call("plugin:fs|remove", at("a"));
    EXPECT_FALSE(not_empty.resolved);
    ok(call("plugin:fs|remove", at("a", {{"recursive", true}})));
    EXPECT_FALSE(fs::exists(data / "a"));
}

TEST_F(FilesTest, FailuresAndRefusalsAreClearTexts) {
    const std::string d = core::app_data_dir().string();
    fs::create_directories(d);
    links_through_links(d);
    struct Case {
        std::string_view op;
        Json args;
        std::string error;
    } cases[] = {
        {"plugin:fs|read_text_file", {{"path", "/etc/passwd"}}, "forbidden path: /etc/passwd"},
        {"plugin:fs|read_text_file",
         {{"path", "missing"}, {"baseDir", "AppData"}},
         "read failed for " + d + "/missing: No such file or directory"},
        {"plugin:fs|write_text_file",
         {{"path", "x"}, {"baseDir", "AppData"}},
         "missing or invalid argument `contents`"},
        {"plugin:fs|write_file",
         {{"path", "x"}, {"baseDir", "AppData"}, {"contents", {256}}},
         "missing or invalid argument `contents`"},
        {"plugin:fs|exists", Json::object(), "missing or invalid argument `path`"},
        {"plugin:fs|rename",
         {{"oldPath", "x"}, {"oldPathBaseDir", "AppData"}, {"newPath", "/tmp/stolen"}},
         "forbidden path: /tmp/stolen"},
        {"plugin:fs|mkdir",
         {{"path", "not/yet"}, {"baseDir", "AppData"}},
         "mkdir failed for " + d + "/not/yet: No such file or directory"},
        {"plugin:fs|read_text_file",
         {{"path", "escape/secret"}, {"baseDir", "AppData"}},
         "forbidden path: " + d + "/escape/secret"},
        {"plugin:fs|write_text_file",
         {{"path", "escape/planted"}, {"baseDir", "AppData"}, {"contents", "x"}},
         "forbidden path: " + d + "/escape/planted"},
    };
    // Each case must be refused, with exactly the expected text; contents of 256 fall outside a
    // byte and count as invalid, and mkdir without "recursive" fails on the missing parent.
    for (const auto& c : cases) {
        const auto outcome = call(c.op, c.args);
        EXPECT_FALSE(outcome.resolved) << c.op << " " << c.args;
        EXPECT_EQ(outcome.value, c.error) << c.op << " " << c.args;
    }
    // The refused write through "escape" left nothing behind in the outside folder.
    EXPECT_FALSE(fs::exists(home_ / "outside/planted"));
    // A link that leads back inside still works, for a write and a read.
    const Json inner = {{"path", "inner/kept.txt"}, {"baseDir", "AppData"}, {"contents", "kept"}};
    EXPECT_TRUE(call("plugin:fs|write_text_file", inner).resolved);
    // The file written through "inner" is read back through "folder", showing both names reach the
    // same file in data/folder.
    EXPECT_EQ(call("plugin:fs|read_text_file", {{"path", "folder/kept.txt"}, {"baseDir", "AppData"}}).value, "kept");
}

}  // namespace
}  // namespace quelmo::shell::plugins
