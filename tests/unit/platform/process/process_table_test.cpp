// A read of the process table takes the names of the last read for processes past their young
// age, and reads them from /proc for the others. This test process is the process looked at.
#include "platform/process/process_table.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>

namespace {

using namespace std::chrono_literals;
using quelmo::platform::ProcessEntry;
using quelmo::platform::ProcessTable;
using quelmo::platform::read_process_table;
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
        EXPECT_EQ(self->first_seen, now - c.age) << c.what;
    }
}

TEST(ProcessTable, ReadsANewProcessAsFirstSeenNowAndDropsOneGone) {
    const auto now = Clock::now();
    // pid_max itself is never given out.
    const int gone = std::stoi(first_line("/proc/sys/kernel/pid_max"));
    const ProcessTable previous{{gone, "gone", now - 1h}};
    const ProcessTable table = read_process_table(previous, now);
    EXPECT_EQ(find_pid(table, gone), nullptr);
    const ProcessEntry* self = find_pid(table, getpid());
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(self->name, first_line("/proc/self/comm"));
    EXPECT_EQ(self->first_seen, now);
}

}  // namespace
