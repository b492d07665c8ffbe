// Test helper: runs the fake BlueZ service (tests/fixtures/fake_bluez) on a
// private dbus-daemon for the lifetime of the object, exports
// DBUS_SYSTEM_BUS_ADDRESS to it, and drives the fake through its control
// interface com.quelmo.FakeBluez1 (see tests/fixtures/fake_bluez/README.md).
// Device kinds: "ftms", "walkingpad". Characteristic uuids: 16-bit hex text
// such as "2ad9" or "fe02". Control calls throw sdbus::Error on failure.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace quelmo::test {

class FakeBluez {
public:
    struct Write {
        std::vector<std::uint8_t> bytes;
        std::string type;  // "request" (with response) or "command" (without)
        double time;       // CLOCK_MONOTONIC seconds at arrival
    };
    struct Notification {
        std::vector<std::uint8_t> bytes;
        double time;  // CLOCK_MONOTONIC seconds when sent
    };
    using Value = std::variant<bool, std::int64_t, double, std::string>;
    using Values = std::map<std::string, Value>;

    FakeBluez();  // throws std::runtime_error when the fake does not come up
    ~FakeBluez();
    FakeBluez(const FakeBluez&) = delete;
    FakeBluez& operator=(const FakeBluez&) = delete;

    const std::string& address() const;

    void set_adapter_powered(bool on);
    void remove_adapter();
    void add_adapter();
    void drop_link(const std::string& kind);
    void set_advertising(const std::string& kind, bool on);
    void set_device_name(const std::string& kind, const std::string& name);
    void set_write_refusal(const std::string& kind, const std::string& uuid, bool on);
    void set_read_refusal(const std::string& kind, const std::string& uuid, bool on);
    void set_notify_refusal(const std::string& kind, const std::string& uuid, bool on);
    /// Leaves a service (16-bit hex text) out of the peripheral's GATT database.
    void set_service_hidden(const std::string& kind, const std::string& uuid, bool on);
    void set_control_point_result(std::uint8_t code);  // 0: never answer
    void lose_control();                               // FTMS: control dropped without a Machine Status
    void set_value(const std::string& kind, const std::string& uuid, const std::vector<std::uint8_t>& value);
    bool notify(const std::string& kind, const std::string& uuid, const std::vector<std::uint8_t>& value);
    std::vector<Write> writes(const std::string& kind, const std::string& uuid);
    std::vector<Notification> notifications(const std::string& kind, const std::string& uuid);
    void clear_writes();
    Values belt(const std::string& kind);
    Values peripheral(const std::string& kind);
    void configure(const std::string& kind, const Values& options);  // kind "" = both
    std::uint32_t emit_burst(const std::string& kind, const std::string& uuid, std::uint32_t count,
                             std::uint32_t interval_us);
    void reset();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace quelmo::test
