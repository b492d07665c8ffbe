/*
 * Records each emitted event under a mutex so the test thread can wait for and read deliveries
 * made from other threads. take moves a cursor to the end of the list, and wait_for matches only
 * deliveries past that cursor, so a line already taken matches only if it is emitted again.
 */
#include "support/recording_app.hpp"

#include <algorithm>

#include "app/modules.hpp"
#include "core/events.hpp"

namespace quelmo::test {

std::string RecordingApp::emit(std::string_view wire_name, const std::string& payload_json) {
    std::lock_guard lock(mutex_);
    // While refusing, the delivery is not recorded, and the non-empty text is returned to the
    // sender as its error.
    if (refuse_) return "webview is gone";
    deliveries_.push_back({std::string(wire_name), payload_json});
    changed_.notify_all();
    return {};
}

void RecordingApp::refuse(bool on) {
    std::lock_guard lock(mutex_);
    refuse_ = on;
}

std::vector<RecordingApp::Delivery> RecordingApp::deliveries() {
    std::lock_guard lock(mutex_);
    return deliveries_;
}

std::vector<std::string> RecordingApp::untaken_locked() const {
    std::vector<std::string> lines;
    for (std::size_t i = taken_; i < deliveries_.size(); ++i)
        lines.push_back(deliveries_[i].name + " " + deliveries_[i].payload);
    return lines;
}

std::vector<std::string> RecordingApp::take() {
    std::lock_guard lock(mutex_);
    auto lines = untaken_locked();
    taken_ = deliveries_.size();
    return lines;
}

bool RecordingApp::wait_for(const std::string& line, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
        const auto lines = untaken_locked();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    });
}

RecordingApp& RecordingApp::installed() {
    // Being a static local, the first call mounts the event registry and sets the global handle
    // once. Every later call returns the same app, which the static shared_ptr keeps alive.
    static const std::shared_ptr<RecordingApp> app = [] {
        auto made = std::make_shared<RecordingApp>();
        core::mount_event_registry(app::build_event_registry());
        core::global_app_handle().set(made);
        return made;
    }();
    return *app;
}

}  // namespace quelmo::test
