/*
 * Stands in for the gamepad bus with scripted answers, all of its state behind one mutex and one
 * condition variable. Test-side setters change the script at any time. The overridden enumerate,
 * open, request and close record what was asked, then answer from the script. request applies, in
 * order: hang, delay, scripted failure, unknown handle, then plug-in state kept per handle.
 * Changes that a test waits on notify the condition variable.
 */
#include "support/recording_gamepad_bus.hpp"

#include <algorithm>
#include <thread>

namespace quelmo::test {
namespace bus = platform::gamepad_bus;

namespace {
// Reads four bytes as little-endian starting at `at`. A record shorter than at+4 gives 0. For
// example, bytes 01 02 00 00 give 0x201, which is 513.
std::uint32_t u32_at(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    if (bytes.size() < at + 4) return 0;
    return std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8 | std::uint32_t(bytes[at + 2]) << 16 |
           std::uint32_t(bytes[at + 3]) << 24;
}
}  // namespace

// The bus starts with one default interface, so code under test finds a bus without any script.
RecordingGamepadBus::RecordingGamepadBus() : interfaces_{Interface{}} {}

void RecordingGamepadBus::set_interfaces(std::vector<Interface> interfaces) {
    std::lock_guard lock(mutex_);
    interfaces_ = std::move(interfaces);
}

void RecordingGamepadBus::fail_listing(ErrorCode code) {
    std::lock_guard lock(mutex_);
    listing_error_ = code;
}

void RecordingGamepadBus::take_serials(std::set<std::uint32_t> serials) {
    std::lock_guard lock(mutex_);
    taken_serials_ = std::move(serials);
}

void RecordingGamepadBus::fail_requests(std::uint32_t control_code, std::optional<ErrorCode> code) {
    std::lock_guard lock(mutex_);
    // Passing no code removes the entry, so that control code answers normally again.
    if (code)
        failing_[control_code] = *code;
    else
        failing_.erase(control_code);
}

void RecordingGamepadBus::delay_requests(std::uint32_t control_code, std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    // A later delay for the same code replaces the earlier one.
    delays_[control_code] = delay;
}

void RecordingGamepadBus::hang(std::uint32_t control_code) {
    std::lock_guard lock(mutex_);
    hung_.insert(control_code);
}

void RecordingGamepadBus::release() {
    std::lock_guard lock(mutex_);
    // Clearing the set and notifying wakes every caller blocked in block_while_hung, whatever its
    // code.
    hung_.clear();
    changed_.notify_all();
}

// The caller holds the mutex, and wait releases it while blocked, so release and other calls can
// proceed. hanging_now_ counts blocked callers; the notify before waiting wakes wait_hanging.
void RecordingGamepadBus::block_while_hung(std::unique_lock<std::mutex>& lock, std::uint32_t control_code) {
    if (!hung_.contains(control_code)) return;
    ++hanging_now_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !hung_.contains(control_code); });
    --hanging_now_;
}

std::vector<RecordingGamepadBus::Request> RecordingGamepadBus::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t RecordingGamepadBus::count(std::uint32_t control_code) const {
    std::lock_guard lock(mutex_);
    return std::count_if(requests_.begin(), requests_.end(),
                         [control_code](const Request& r) { return r.code == control_code; });
}

std::vector<std::string> RecordingGamepadBus::opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

std::size_t RecordingGamepadBus::closes() const {
    std::lock_guard lock(mutex_);
    return closes_;
}

bool RecordingGamepadBus::wait_for(std::uint32_t control_code, std::size_t n, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
        return static_cast<std::size_t>(
                   std::count_if(requests_.begin(), requests_.end(),
                                 [control_code](const Request& r) { return r.code == control_code; })) >= n;
    });
}

bool RecordingGamepadBus::wait_hanging(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return hanging_now_ > 0; });
}

core::Result<std::vector<bus::Interface>, RecordingGamepadBus::ErrorCode> RecordingGamepadBus::enumerate() {
    std::unique_lock lock(mutex_);
    // Code 0 stands for the listing, so hang(0) blocks enumerate.
    block_while_hung(lock, 0);
    if (listing_error_) return core::Err{*listing_error_};
    std::vector<bus::Interface> present;
    for (const Interface& i : interfaces_) {
        // Each interface appears in the listing as its path or as its detail error, in script
        // order.
        if (i.detail_error)
            present.emplace_back(core::Err{*i.detail_error});
        else
            present.emplace_back(i.path);
    }
    return present;
}

core::Result<RecordingGamepadBus::Handle, RecordingGamepadBus::ErrorCode> RecordingGamepadBus::open(
    const std::string& path) {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(interfaces_.begin(), interfaces_.end(), [&](const Interface& i) { return i.path == path; });
    // An unknown path answers ENOENT. An interface with open_error is neither opened nor recorded
    // in opened_.
    if (it == interfaces_.end()) return core::Err{ErrorCode(ENOENT)};
    if (it->open_error) return core::Err{*it->open_error};
    opened_.push_back(path);
    // Handles start at 1 and are never reused, so a closed handle stays unknown.
    const Handle handle = ++next_handle_;
    handles_[handle] = path;
    changed_.notify_all();
    return handle;
}

core::Result<void, RecordingGamepadBus::ErrorCode> RecordingGamepadBus::request(Handle handle, std::uint32_t code,
                                                                                std::span<const std::uint8_t> record) {
    std::unique_lock lock(mutex_);
    // The request is recorded before the hang, delay and failure checks, so count and wait_for
    // also see requests that end in error or are still blocked.
    requests_.push_back(Request{handle, code, {record.begin(), record.end()}});
    const std::vector<std::uint8_t>& bytes = requests_.back().bytes;
    // The serial comes from record bytes 4 to 7, or is 0 when the record is shorter.
    const std::uint32_t serial = u32_at(bytes, 4);
    changed_.notify_all();
    block_while_hung(lock, code);
    if (auto delay = delays_.find(code); delay != delays_.end()) {
        const auto wait = delay->second;
        // The lock is released during the sleep so the test and other calls are not held up. The
        // script may change before the checks below.
        lock.unlock();
        std::this_thread::sleep_for(wait);
        lock.lock();
    }
    if (auto failing = failing_.find(code); failing != failing_.end()) return core::Err{failing->second};
    auto path = handles_.find(handle);
    // A closed or never-opened handle answers EBADF, though the request was already recorded.
    if (path == handles_.end()) return core::Err{ErrorCode(EBADF)};
    // operator[] creates an empty serial set the first time a handle is used.
    std::set<std::uint32_t>& plugged = plugged_[handle];
    switch (code) {
        case bus::kCheckVersion: {
            auto it = std::find_if(interfaces_.begin(), interfaces_.end(),
                                   [&](const Interface& i) { return i.path == path->second; });
            if (it == interfaces_.end() || !it->version_ok) return core::Err{ErrorCode(EINVAL)};
            return {};
        }
        case bus::kPlugIn:
            // Plugging in fails for a serial in the taken set or one already plugged through this
            // handle. The same serial can be plugged through another handle.
            if (taken_serials_.contains(serial) || plugged.contains(serial)) return core::Err{bus::kSerialInUse};
            plugged.insert(serial);
            return {};
        case bus::kUnplug:
            // erase returns how many serials it removed; 0 means this serial was not plugged
            // through this handle.
            if (plugged.erase(serial) == 0) return core::Err{bus::kTargetNotReady};
            return {};
        case bus::kSubmitReport:
            if (!plugged.contains(serial)) return core::Err{bus::kTargetNotReady};
            return {};
        // Any other control code answers EINVAL.
        default: return core::Err{ErrorCode(EINVAL)};
    }
}

void RecordingGamepadBus::close(Handle handle) {
    std::lock_guard lock(mutex_);
    handles_.erase(handle);
    // Closing drops the handle's plugged serials, so the same serials can be plugged in again
    // through a new handle.
    plugged_.erase(handle);
    ++closes_;
    changed_.notify_all();
}

}  // namespace quelmo::test
