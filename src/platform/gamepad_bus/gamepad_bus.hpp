#pragma once
// The virtual gamepad bus the game input stands on: a bus driver found by its device interface,
// opened, and then spoken to with requests of a control code and an input record, each
// answered ok or with an error code. The client above builds the records and reads meaning into
// the answers; this interface knows nothing of them. The Linux implementation (uinput_bus.cpp)
// plays the bus with uinput; tests use a recording fake (tests/support/recording_gamepad_bus).
//
// Every call blocks until the bus has answered: make them on a thread of their own, one at a
// time per open bus.
#include <cerrno>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace quelmo::platform::gamepad_bus {

/// The bus's error code for a failed call (errno values on Linux).
using ErrorCode = std::uint32_t;

/// The codes whose meaning the client acts on; any other code is only reported.
inline constexpr ErrorCode kSerialInUse = EEXIST;     // plug-in: the serial number is taken
inline constexpr ErrorCode kTargetNotReady = ENODEV;  // the bus has no pad under that serial

/// Control codes of the four requests.
inline constexpr std::uint32_t kCheckVersion = 0x2AA00C;
inline constexpr std::uint32_t kPlugIn = 0x2AA004;
inline constexpr std::uint32_t kUnplug = 0x2AA008;
inline constexpr std::uint32_t kSubmitReport = 0x2AA808;

/// An opened bus, as the implementation numbers it.
using Handle = std::uint64_t;

/// One present bus interface: its device path, or the error met reading its details.
using Interface = core::Result<std::string, ErrorCode>;

class GamepadBus {
public:
    virtual ~GamepadBus() = default;
    /// The present bus interfaces (none: no bus installed), or the error of the listing itself.
    virtual core::Result<std::vector<Interface>, ErrorCode> enumerate() = 0;
    virtual core::Result<Handle, ErrorCode> open(const std::string& path) = 0;
    /// One request, waited for in full.
    virtual core::Result<void, ErrorCode> request(Handle bus, std::uint32_t code,
                                                  std::span<const std::uint8_t> record) = 0;
    /// Closes the bus; pads still plugged in through it go away.
    virtual void close(Handle bus) = 0;
};

/// The system's bus: uinput at QUELMO_UINPUT_DEVICE (default /dev/uinput), present while that
/// file is writable.
std::shared_ptr<GamepadBus> system_bus();

}  // namespace quelmo::platform::gamepad_bus
