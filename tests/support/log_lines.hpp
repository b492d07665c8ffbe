#pragma once
// Test helper: collects the log lines of this process as the UI output receives them (each
// arrives on a task of its own). One collector at a time; the log is set up once per process
// at Debug level with its file in a temporary folder. A line already on its way when the
// collector goes lands in its lines, which outlive it, and is dropped with them.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quelmo::test {

class LogLines {
public:
    LogLines();
    ~LogLines();
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    /// Waits up to `limit` for a line that ends with `suffix`.
    bool saw(const std::string& suffix, std::chrono::milliseconds limit = std::chrono::seconds(2));
    /// Waits up to `limit` for a line that contains `text`.
    bool saw_containing(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(2));
    /// Every line so far.
    std::vector<std::string> lines();

private:
    struct Received {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::string> lines;
    };
    bool wait_until(std::chrono::milliseconds limit, const std::function<bool(const std::string&)>& matches);

    std::shared_ptr<Received> received_ = std::make_shared<Received>();
};

}  // namespace quelmo::test
