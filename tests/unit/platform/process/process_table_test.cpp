// A read of the process table takes the names of the last read for processes past their young
// age, and reads them from /proc for the others. This test process is the process looked at;
// the update from the pids handed out since the last read also starts a child and a thread.
#include "platform/process/process_table.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "support/child_process.hpp"

namespace {

using namespace std::chrono_literals;
using quelmo::platform::kMaxNewPids;
using quelmo::platform::last_pid_handed_out;
using quelmo::platform::ProcessEntry;
using quelmo::platform::ProcessTable;
using quelmo::platform::read_process_table;
using quelmo::platform::update_process_table;
using quelmo::platform::young_process_age;
using Clock = std::chrono::steady_clock;

std::string first_line(const char* path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

const ProcessEntry* find_pid(const ProcessTable& table, int pid) {
    const auto found =
        std::find_if(table.begin(), table.end(), [pid](const ProcessEntry& entry) { return entry.pid == pid; });
    return found == table.end() ? nullptr : &*found;
}

TEST(ProcessTable, KeepsTheLastNameOfAnOldProcessAndReadsAYoungOneAgain) {
    const auto now = Clock::now();
    const std::string own_name = first_line("/proc/self/comm");
    struct Case {
        const char* what;
        Clock::duration age;
        std::string name;
    };
    const Case cases[] = {
        {"old", young_process_age.get(), "stale-name"},
        {"young", young_process_age.get() - 1ms, own_name},
    };
    for (const Case& c : cases) {
        const ProcessTable previous{{getpid(), "stale-name", now - c.age}};
        const ProcessTable table = read_process_table(previous, now);
        const ProcessEntry* self = find_pid(table, getpid());
        ASSERT_NE(self, nullptr) << c.what;
        EXPECT_EQ(self->name, c.name) << c.what;
        EXPECT_EQ(self->started, now - c.age) << c.what;
    }
}

// A child started a second before the read: listed with its name and the time it started (the
// kernel counts it in 10 ms ticks), so it is young for the rest of its first 30 s, not for 30 s
// from the read.
TEST(ProcessTable, ReadsANewProcessWithItsStartAndDropsOneGone) {
    const auto before = Clock::now();
    quelmo::test::ChildProcess child({"/bin/sleep", "30"});
    const auto after = Clock::now();
    const std::string child_comm = "/proc/" + std::to_string(child.pid()) + "/comm";
    for (int i = 0; i < 500 && first_line(child_comm.c_str()) != "sleep"; ++i) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(1s);

    const auto now = Clock::now();
    // pid_max itself is never given out.
    const int gone = std::stoi(first_line("/proc/sys/kernel/pid_max"));
    const ProcessTable previous{{gone, "gone", now - 1h}};
    const ProcessTable table = read_process_table(previous, now);
    EXPECT_EQ(find_pid(table, gone), nullptr);
    const ProcessEntry* started = find_pid(table, child.pid());
    ASSERT_NE(started, nullptr);
    EXPECT_EQ(started->name, "sleep");
    EXPECT_GE(started->started, before - 20ms);
    EXPECT_LE(started->started, after + 20ms);
}

// An update looks at the pids handed out since the last read: a child started meanwhile is a new
// process, a thread is none; of the last read, a process that runs stays, one gone goes.
TEST(ProcessTable, AnUpdateAddsTheProcessesStartedSinceTheLastReadAndDropsOnesGone) {
    const auto now = Clock::now();
    const std::optional<int> since = last_pid_handed_out();
    ASSERT_TRUE(since) << "/proc/loadavg gives the last pid on Linux";
    quelmo::test::ChildProcess child({"/bin/sleep", "30"});
    const std::string child_comm = "/proc/" + std::to_string(child.pid()) + "/comm";
    for (int i = 0; i < 500 && first_line(child_comm.c_str()) != "sleep"; ++i) std::this_thread::sleep_for(10ms);
    const int thread_id = [] {
        std::promise<int> id;
        std::thread([&id] { id.set_value(static_cast<int>(::gettid())); }).join();
        return id.get_future().get();
    }();
    const std::optional<int> last = last_pid_handed_out();
    ASSERT_TRUE(last);
    ASSERT_GT(*last, *since);

    const int gone = std::stoi(first_line("/proc/sys/kernel/pid_max"));
    const ProcessTable previous{{getpid(), "kept-name", now - 1h}, {gone, "gone", now - 1h}};
    const auto table = update_process_table(previous, *since, *last, now);
    ASSERT_TRUE(table);
    const ProcessEntry* started = find_pid(*table, child.pid());
    ASSERT_NE(started, nullptr);
    EXPECT_EQ(started->name, "sleep");
    EXPECT_LE(started->started, now);
    EXPECT_GE(started->started, now - 5s);
    EXPECT_EQ(find_pid(*table, thread_id), nullptr);
    ASSERT_NE(find_pid(*table, getpid()), nullptr);
    EXPECT_EQ(find_pid(*table, getpid())->name, "kept-name");
    EXPECT_EQ(find_pid(*table, gone), nullptr);
    EXPECT_TRUE(std::is_sorted(table->begin(), table->end(),
                               [](const ProcessEntry& a, const ProcessEntry& b) { return a.pid < b.pid; }));
}

// Too many pids handed out, or a count gone round past pid_max: the caller lists /proc instead.
TEST(ProcessTable, AnUpdateGivesWayToAFullReadWhenThePidsAreTooManyOrWentRound) {
    const auto now = Clock::now();
    EXPECT_FALSE(update_process_table({}, 1000, 1000 + kMaxNewPids + 1, now));
    EXPECT_FALSE(update_process_table({}, 1000, 999, now));
    EXPECT_TRUE(update_process_table({}, 1000, 1000, now));
}

}  // namespace
