#pragma once
// The virtual gamepad bus client: finds and opens the bus, checks its interface version, and
// plugs in, unplugs and feeds one wired Xbox 360 pad with the bus's little-endian records. It
// knows the bus only through the GamepadBus port. Every call blocks until the bus has answered:
// the gamepad task makes them on a thread of its own. Not shared: one owner calls one at a time.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "core/result.hpp"
#include "platform/gamepad_bus/gamepad_bus.hpp"

namespace quelmo::game_input {

inline constexpr std::uint16_t kXbox360VendorId = 0x045E;
inline constexpr std::uint16_t kXbox360ProductId = 0x028E;

struct VigemBusError {
    enum class Kind {
        WinError,
        BusNotFound,
        BusAccessFailed,
        BusVersionMismatch,
        NoFreeSlot,
        AlreadyConnected,
        NotPluggedIn,
        TargetNotReady,
        UserIndexOutOfRange,
        OperationAborted,
    };
    Kind kind = Kind::WinError;
    std::uint32_t code = 0;  // WinError and BusAccessFailed only

    /// The variant name, with the code in parentheses where it carries one: WinError(5).
    std::string debug_text() const;
    friend bool operator==(const VigemBusError&, const VigemBusError&) = default;
};

/// The pad's state in one report, 12 bytes on the wire.
struct XusbReport {
    std::uint16_t buttons = 0;
    std::uint8_t left_trigger = 0;
    std::uint8_t right_trigger = 0;
    std::int16_t thumb_lx = 0;
    std::int16_t thumb_ly = 0;
    std::int16_t thumb_rx = 0;
    std::int16_t thumb_ry = 0;
};

/// The request records, each beginning with its own size.
std::array<std::uint8_t, 8> check_version_record();
std::array<std::uint8_t, 16> plug_in_record(std::uint32_t serial, std::uint16_t vendor, std::uint16_t product);
std::array<std::uint8_t, 8> unplug_record(std::uint32_t serial);
std::array<std::uint8_t, 20> report_record(std::uint32_t serial, const XusbReport& report);

/// An open bus; closed when dropped.
class VigemBus {
public:
    VigemBus(std::shared_ptr<platform::gamepad_bus::GamepadBus> port, platform::gamepad_bus::Handle handle);
    ~VigemBus();
    VigemBus(VigemBus&& other) noexcept;
    VigemBus& operator=(VigemBus&&) = delete;
    VigemBus(const VigemBus&) = delete;

    core::Result<void, platform::gamepad_bus::ErrorCode> request(std::uint32_t code,
                                                                 std::span<const std::uint8_t> record);

private:
    std::shared_ptr<platform::gamepad_bus::GamepadBus> port_;
    platform::gamepad_bus::Handle handle_;
};

/// The first present interface that opens and passes the version check; else the error of the
/// last one tried, or BusNotFound when none is present.
core::Result<VigemBus, VigemBusError> open_vigem_bus(std::shared_ptr<platform::gamepad_bus::GamepadBus> port);

/// One wired Xbox 360 pad on a bus that outlives it. Serial 0: not plugged in. Dropping a
/// plugged-in target unplugs it.
class Xbox360Target {
public:
    explicit Xbox360Target(VigemBus& bus) : bus_(&bus) {}
    ~Xbox360Target();
    Xbox360Target(const Xbox360Target&) = delete;
    Xbox360Target& operator=(const Xbox360Target&) = delete;

    std::uint32_t serial() const { return serial_; }

private:
    friend core::Result<void, VigemBusError> plug_in_target(Xbox360Target& target);
    friend core::Result<void, VigemBusError> unplug_target(Xbox360Target& target);
    friend core::Result<void, VigemBusError> submit_target_report(Xbox360Target& target, const XusbReport& report);

    VigemBus* bus_;
    std::uint32_t serial_ = 0;
    std::uint16_t vendor_id_ = kXbox360VendorId;
    std::uint16_t product_id_ = kXbox360ProductId;
};

/// Tries serials from 1 up while the bus answers that the serial is taken; another refusal ends
/// the search with that error (WinError), all taken gives NoFreeSlot.
core::Result<void, VigemBusError> plug_in_target(Xbox360Target& target);
core::Result<void, VigemBusError> unplug_target(Xbox360Target& target);
core::Result<void, VigemBusError> submit_target_report(Xbox360Target& target, const XusbReport& report);

}  // namespace quelmo::game_input
