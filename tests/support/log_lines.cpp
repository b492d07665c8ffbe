/*
 * Routes this process's log output into a shared list of lines so a test can wait for, or read,
 * what was logged. The constructor sets up the log and installs a UI output callback that appends
 * each line and wakes any waiter. The destructor removes that callback. Both kinds of wait share
 * one condition-variable wait over the whole list, so a line logged before the wait began still
 * counts.
 */
#include "support/log_lines.hpp"

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "core/log.hpp"

namespace quelmo::test {

namespace qlog = core::log;

LogLines::LogLines() {
    // Being a static local, the log is initialised only on the first construction in the process.
    // Later collectors reuse the same log file, named after the process id. The returned error
    // text is kept but not checked here.
    static const std::string init_error = qlog::init(
        qlog::Level::Debug, std::filesystem::temp_directory_path() / ("quelmo-test-log-" + std::to_string(::getpid())));
    // The lines, not the collector: a delivery may still run after the collector is gone.
    qlog::set_ui_output([received = received_](const std::string& line, int) {
        std::lock_guard lock(received->mutex);
        received->lines.push_back(line);
        received->changed.notify_all();
    });
}

LogLines::~LogLines() { qlog::set_ui_output(nullptr); }

bool LogLines::wait_until(std::chrono::milliseconds limit, const std::function<bool(const std::string&)>& matches) {
    std::unique_lock lock(received_->mutex);
    // With a predicate, wait_for checks the lines once before sleeping, so it returns true at once
    // when a match is already there. When `limit` passes it returns the predicate's last result.
    return received_->changed.wait_for(
        lock, limit, [&] { return std::any_of(received_->lines.begin(), received_->lines.end(), matches); });
}

bool LogLines::saw(const std::string& suffix, std::chrono::milliseconds limit) {
    return wait_until(limit, [&](const std::string& line) { return line.ends_with(suffix); });
}

bool LogLines::saw_containing(const std::string& text, std::chrono::milliseconds limit) {
    return wait_until(limit, [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

std::vector<std::string> LogLines::lines() {
    std::lock_guard lock(received_->mutex);
    return received_->lines;
}

}  // namespace quelmo::test
