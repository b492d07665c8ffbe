#pragma once
// Test helper: a gamepad bus that keeps every request (control code and record bytes) and
// answers as scripted: which interfaces are present and how each opens, serials already taken,
// errors per control code, slow requests and requests that hang until released. Thread-safe:
// the gamepad task calls it from its own thread while the test looks on.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/gamepad_bus/gamepad_bus.hpp"

namespace quelmo::test {

class RecordingGamepadBus final : public platform::gamepad_bus::GamepadBus {
public:
    using ErrorCode = platform::gamepad_bus::ErrorCode;
    using Handle = platform::gamepad_bus::Handle;

    struct Request {
        Handle bus;
        std::uint32_t code;
        std::vector<std::uint8_t> bytes;
    };
    /// One present interface and how it behaves.
    struct Interface {
        std::string path = "fake-bus";
        std::optional<ErrorCode> detail_error;  // its details cannot be read
        std::optional<ErrorCode> open_error;    // it does not open
        bool version_ok = true;                 // it passes the version check
    };

    RecordingGamepadBus();

    // The script; set it before the code under test runs, or between its steps.
    void set_interfaces(std::vector<Interface> interfaces);
    void fail_listing(ErrorCode code);
    void take_serials(std::set<std::uint32_t> serials);
    /// Every request of this code answers `code` (none: answers ok again).
    void fail_requests(std::uint32_t control_code, std::optional<ErrorCode> code);
    void delay_requests(std::uint32_t control_code, std::chrono::milliseconds delay);
    /// Requests of this control code (0: the listing) block until `release`.
    void hang(std::uint32_t control_code);
    void release();

    // What happened.
    std::vector<Request> requests() const;
    std::size_t count(std::uint32_t control_code) const;
    std::vector<std::string> opened() const;
    std::size_t closes() const;
    /// Waits until `count(control_code)` reaches `n`.
    bool wait_for(std::uint32_t control_code, std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(3));
    /// Waits until a call is blocked in a hang.
    bool wait_hanging(std::chrono::milliseconds limit = std::chrono::seconds(3));

    core::Result<std::vector<platform::gamepad_bus::Interface>, ErrorCode> enumerate() override;
    core::Result<Handle, ErrorCode> open(const std::string& path) override;
    core::Result<void, ErrorCode> request(Handle bus, std::uint32_t code,
                                          std::span<const std::uint8_t> record) override;
    void close(Handle bus) override;

private:
    void block_while_hung(std::unique_lock<std::mutex>& lock, std::uint32_t control_code);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Interface> interfaces_;
    std::optional<ErrorCode> listing_error_;
    std::set<std::uint32_t> taken_serials_;
    std::map<std::uint32_t, ErrorCode> failing_;
    std::map<std::uint32_t, std::chrono::milliseconds> delays_;
    std::set<std::uint32_t> hung_;
    int hanging_now_ = 0;
    std::vector<Request> requests_;
    std::vector<std::string> opened_;
    std::map<Handle, std::string> handles_;
    std::map<Handle, std::set<std::uint32_t>> plugged_;  // serials plugged in through each bus
    Handle next_handle_ = 0;
    std::size_t closes_ = 0;
};

}  // namespace quelmo::test
