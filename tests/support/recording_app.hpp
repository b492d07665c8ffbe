#pragma once
// Test helper: an application handle that records the events delivered to it, for unit tests
// of anything that sends events. Thread-safe: events arrive from the run time's workers while
// the test thread waits and inspects.
//
//   auto& app = quelmo::test::RecordingApp::installed();  // the process's handle, every event
//   ...                                                   // registered as the app does it
//   EXPECT_TRUE(app.wait_for("walking-pad-status-updated-event null"));
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.hpp"

namespace quelmo::test {

class RecordingApp final : public core::AppHandle {
public:
    struct Delivery {
        std::string name;
        std::string payload;  // JSON text
    };

    explicit RecordingApp(std::string version = "0.2.6") : version_(std::move(version)) {}

    std::string version() const override { return version_; }
    std::string emit(std::string_view wire_name, const std::string& payload_json) override;
    bool open_devtools(std::string_view) override { return false; }
    void request_exit(int) override {}

    /// From now on every delivery fails, as to a webview that is gone.
    void refuse(bool on);
    /// Every delivery so far.
    std::vector<Delivery> deliveries();
    /// The deliveries since the last take, each as "wire-name payload".
    std::vector<std::string> take();
    /// Waits up to `limit` for a delivery "wire-name payload" not yet taken.
    bool wait_for(const std::string& line, std::chrono::milliseconds limit = std::chrono::seconds(5));

    /// The process's one recording app, stored as the global application handle, with every
    /// module's events registered as the application registers them. Created on first use.
    static RecordingApp& installed();

private:
    std::vector<std::string> untaken_locked() const;

    const std::string version_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Delivery> deliveries_;
    std::size_t taken_ = 0;
    bool refuse_ = false;
};

}  // namespace quelmo::test
