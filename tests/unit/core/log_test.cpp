/*
 * Checks the logger. Each line carries a prefix of UTC date, time, target and level. The file
 * lives in a given directory under a size rule applied at start and again while running. Debug
 * lines pass only at Debug level, and lines are also forwarded to a UI callback. The logger keeps
 * global state, so each test calls init with its own temporary directory, and tests that change
 * the time zone, the size limit or the UI output restore them at the end.
 */
#include "core/log.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
namespace qlog = quelmo::core::log;

namespace {

// timegm reads the fields as UTC whatever TZ says, so the expected text never depends on the
// machine's zone. tm counts years from 1900 and months from 0, hence the offsets.
std::chrono::system_clock::time_point utc(int y, int mo, int d, int h, int mi, int s) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    return std::chrono::system_clock::from_time_t(timegm(&tm));
}

// Binary mode keeps the byte count exact for comparison with the size limit.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

using quelmo::test::TempDir;

}  // namespace

TEST(LogLine, IsZeroPaddedUtcWhateverTheTimeZone) {
    setenv("TZ", "Pacific/Kiritimati", 1);  // UTC+14: a local-time bug would change the date
    tzset();
    EXPECT_EQ(qlog::format_line(utc(2025, 10, 23, 14, 3, 7), "quelmo_lib", qlog::Level::Info, "Log Level set to: Info"),
              "[2025-10-23][14:03:07][quelmo_lib][INFO] Log Level set to: Info");
    EXPECT_EQ(qlog::format_line(utc(2025, 1, 5, 3, 4, 5), "quelmo_lib::ftms", qlog::Level::Warn, "x"),
              "[2025-01-05][03:04:05][quelmo_lib::ftms][WARN] x");
    // Restores the zone and calls tzset again so later tests in the process see the usual zone.
    unsetenv("TZ");
    tzset();
}

// The size rule applies only at start: strictly over ten million bytes is replaced, exactly ten
// million is kept and appended to. Without Debug level no Debug line reaches the file.
TEST(LogFile, OverSizeFileIsReplacedAtStartAndLimitSizedFileIsAppendedTo) {
    TempDir dir;
    const fs::path file = dir.path / qlog::kLogFileName;
    // Two rounds, first one byte over the limit, then exactly the limit. The file is removed first
    // so each round starts from a fresh file of that size.
    for (std::uintmax_t size : {qlog::kLogFileMaxSize + 1, qlog::kLogFileMaxSize}) {
        fs::remove(file);
        { std::ofstream(file, std::ios::binary) << std::string(size, 'x'); }
        ASSERT_EQ(qlog::init(qlog::Level::Info, dir.path), "");
        qlog::info("quelmo_lib", "after start");
        qlog::debug("quelmo_lib", "hidden");
        const std::string text = read_file(file);
        if (size > qlog::kLogFileMaxSize) {
            // Replaced: only the new short line remains.
            EXPECT_LT(text.size(), 200u);
        } else {
            // Kept: the old bytes are still the prefix, with the new line appended after them.
            EXPECT_EQ(text.substr(0, size), std::string(size, 'x'));
        }
        EXPECT_NE(text.find("[quelmo_lib][INFO] after start\n"), std::string::npos);
        EXPECT_EQ(text.find("hidden"), std::string::npos);
    }
}

TEST(LogFile, DebugLevelLetsDebugLinesThroughToUiOutputToo) {
    TempDir dir;
    ASSERT_EQ(qlog::init(qlog::Level::Debug, dir.path), "");
    std::promise<std::pair<std::string, int>> seen;
    // The callback can see other lines too, so it filters for this message. The test waits with a
    // limit because the line may be forwarded after debug returns.
    qlog::set_ui_output([&seen](const std::string& line, int level) {
        if (line.find("visible") != std::string::npos) seen.set_value({line, level});
    });
    qlog::debug("quelmo_lib", "visible");
    auto future = seen.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    auto [line, level] = future.get();
    EXPECT_NE(line.find("[quelmo_lib][DEBUG] visible"), std::string::npos);
    EXPECT_EQ(level, 2);
    // Cleared before seen goes out of scope, so no later line reaches a lambda holding a dangling
    // reference.
    qlog::set_ui_output(nullptr);
    EXPECT_NE(read_file(dir.path / qlog::kLogFileName).find("[DEBUG] visible"), std::string::npos);
}

// While running, the file is started anew before the first line after it passed the limit, so
// it never holds more than the limit and one line; the new file holds the newest lines.
TEST(LogFile, IsStartedAnewWhileRunningOnceItPassesTheLimit) {
    TempDir dir;
    const fs::path file = dir.path / qlog::kLogFileName;
    // A 300-byte limit is filled by a few lines, so twenty lines must force at least two restarts.
    qlog::file_size_limit.set(300);
    ASSERT_EQ(qlog::init(qlog::Level::Info, dir.path), "");
    std::uintmax_t previous = 0;
    int restarts = 0;
    for (int i = 0; i < 20; ++i) {
        qlog::info("quelmo_lib", "line {:02}", i);
        const std::string text = read_file(file);
        const std::string last = "[quelmo_lib][INFO] line " + fmt::format("{:02}", i) + "\n";
        ASSERT_TRUE(text.ends_with(last)) << text;
        // A shrinking file means it was started anew. The old file must have passed the limit, and
        // the new one must hold only the newest line.
        if (text.size() < previous) {
            ++restarts;
            EXPECT_GT(previous, 300u);
            EXPECT_EQ(text.find('\n'), text.size() - 1) << "a new file begins with the newest line only";
        } else {
            // The file grew, so the previous size must not have passed the limit; otherwise a line
            // was appended to an oversized file.
            EXPECT_LE(previous, 300u) << "a file over the limit must be started anew before the next line";
        }
        previous = text.size();
    }
    EXPECT_GE(restarts, 2);
    // Started programs do not inherit the file.
    int descriptors = 0;
    // Counts this process's descriptors that point at the log file, as listed by Linux under
    // /proc/self/fd. Exactly one must remain after the restarts, and it must carry FD_CLOEXEC.
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (fs::read_symlink(entry.path(), ec) != file) continue;
        ++descriptors;
        EXPECT_EQ(fcntl(std::stoi(entry.path().filename()), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    }
    EXPECT_EQ(descriptors, 1);
    // Puts back the default limit so later tests run with the normal size rule.
    qlog::file_size_limit.reset();
}
