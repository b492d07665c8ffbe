#include "support/log_lines.hpp"

#include <unistd.h>

#include <filesystem>

#include "core/log.hpp"

namespace quelmo::test {

namespace qlog = core::log;

LogLines::LogLines() {
    static const std::string init_error = qlog::init(
        qlog::Level::Debug, std::filesystem::temp_directory_path() / ("quelmo-test-log-" + std::to_string(::getpid())));
    qlog::set_ui_output([this](const std::string& line, int) {
        std::lock_guard lock(mutex_);
        lines_.push_back(line);
        changed_.notify_all();
    });
}

LogLines::~LogLines() { qlog::set_ui_output(nullptr); }

bool LogLines::saw(const std::string& suffix, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
        for (const auto& l : lines_)
            if (l.ends_with(suffix)) return true;
        return false;
    });
}

bool LogLines::saw_containing(const std::string& text, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
        for (const auto& l : lines_)
            if (l.find(text) != std::string::npos) return true;
        return false;
    });
}

std::vector<std::string> LogLines::lines() {
    std::lock_guard lock(mutex_);
    return lines_;
}

}  // namespace quelmo::test
