/*
 * Builds the bus's request records and drives the bus through the port. open_vigem_bus tries each
 * enumerated interface until one opens and passes the version check. The target functions then
 * plug in, unplug and feed one pad by its serial. VigemBus owns the open handle and closes it when
 * destroyed; a moved-from bus holds no port and closes nothing. Xbox360Target points at a bus and
 * stores its serial, where 0 means unplugged, and every target call checks that serial first.
 */
#include "game_input/vigem_client.hpp"

#include <utility>

namespace quelmo::game_input {
namespace bus = platform::gamepad_bus;

namespace {

// Serials are tried from 1 up to this value. Serial 0 is never used, since the target treats it as
// unplugged.
constexpr std::uint32_t kLastSerial = 0xFFFE;
// Sent as the target-type field of each plug-in record.
constexpr std::uint32_t kWiredXbox360 = 0;

// The constructor writes N as the first u32, so every record starts with its own size. Fields then
// follow in call order. Example: RecordWriter<8>().u32(1) gives bytes 08 00 00 00 01 00 00 00.
template <std::size_t N>
class RecordWriter {
public:
    RecordWriter() { u32(N); }
    RecordWriter& u32(std::uint32_t v) { return bytes_le(v, 4); }
    RecordWriter& u16(std::uint16_t v) { return bytes_le(v, 2); }
    RecordWriter& u8(std::uint8_t v) { return bytes_le(v, 1); }
    std::array<std::uint8_t, N> done() const { return out_; }

private:
    RecordWriter& bytes_le(std::uint32_t v, std::size_t count) {
        // Byte i is v shifted right by 8*i, lowest byte first. Example: 0x1234 with count 2 writes
        // 34 12.
        for (std::size_t i = 0; i < count; ++i) out_[at_++] = static_cast<std::uint8_t>(v >> (8 * i));
        return *this;
    }
    std::array<std::uint8_t, N> out_{};
    std::size_t at_ = 0;
};

// The code defaults to 0 for kinds that carry none, so two such errors compare equal.
VigemBusError error(VigemBusError::Kind kind, std::uint32_t code = 0) { return {kind, code}; }

}  // namespace

std::string VigemBusError::debug_text() const {
    switch (kind) {
        case Kind::WinError: return "WinError(" + std::to_string(code) + ")";
        case Kind::BusNotFound: return "BusNotFound";
        case Kind::BusAccessFailed: return "BusAccessFailed(" + std::to_string(code) + ")";
        case Kind::BusVersionMismatch: return "BusVersionMismatch";
        case Kind::NoFreeSlot: return "NoFreeSlot";
        case Kind::AlreadyConnected: return "AlreadyConnected";
        case Kind::NotPluggedIn: return "NotPluggedIn";
        case Kind::TargetNotReady: return "TargetNotReady";
        case Kind::UserIndexOutOfRange: return "UserIndexOutOfRange";
        case Kind::OperationAborted: return "OperationAborted";
    }
    return "Unknown";
}

std::array<std::uint8_t, 8> check_version_record() { return RecordWriter<8>().u32(1).done(); }

// Size 4 + serial 4 + type 4 + vendor 2 + product 2 = 16 bytes.
std::array<std::uint8_t, 16> plug_in_record(std::uint32_t serial, std::uint16_t vendor, std::uint16_t product) {
    return RecordWriter<16>().u32(serial).u32(kWiredXbox360).u16(vendor).u16(product).done();
}

std::array<std::uint8_t, 8> unplug_record(std::uint32_t serial) { return RecordWriter<8>().u32(serial).done(); }

// Size 4 + serial 4 + a 12-byte report = 20 bytes. The signed stick values pass through the u16
// cast as their two's-complement bits, so -1 is written as FF FF.
std::array<std::uint8_t, 20> report_record(std::uint32_t serial, const XusbReport& report) {
    return RecordWriter<20>()
        .u32(serial)
        .u16(report.buttons)
        .u8(report.left_trigger)
        .u8(report.right_trigger)
        .u16(static_cast<std::uint16_t>(report.thumb_lx))
        .u16(static_cast<std::uint16_t>(report.thumb_ly))
        .u16(static_cast<std::uint16_t>(report.thumb_rx))
        .u16(static_cast<std::uint16_t>(report.thumb_ry))
        .done();
}

VigemBus::VigemBus(std::shared_ptr<bus::GamepadBus> port, bus::Handle handle)
    : port_(std::move(port)), handle_(handle) {}

// other.port_ is left empty, so the moved-from destructor skips close while this object takes over
// the handle.
VigemBus::VigemBus(VigemBus&& other) noexcept : port_(std::move(other.port_)), handle_(other.handle_) {}

VigemBus::~VigemBus() {
    if (port_) port_->close(handle_);
}

core::Result<void, bus::ErrorCode> VigemBus::request(std::uint32_t code, std::span<const std::uint8_t> record) {
    return port_->request(handle_, code, record);
}

core::Result<VigemBus, VigemBusError> open_vigem_bus(std::shared_ptr<bus::GamepadBus> port) {
    // A failed enumeration gives WinError with its code. An empty list gives BusNotFound without
    // trying anything.
    auto interfaces = port->enumerate();
    if (!interfaces) return core::Err{error(VigemBusError::Kind::WinError, interfaces.error())};
    if (interfaces->empty()) return core::Err{error(VigemBusError::Kind::BusNotFound)};
    VigemBusError last = error(VigemBusError::Kind::BusNotFound);
    // An entry can itself be an error. It is recorded as the last error and skipped.
    for (const bus::Interface& found : *interfaces) {
        if (!found) {
            last = error(VigemBusError::Kind::WinError, found.error());
            continue;
        }
        auto handle = port->open(found.value());
        if (!handle) {
            last = error(VigemBusError::Kind::BusAccessFailed, handle.error());
            continue;
        }
        VigemBus opened(port, *handle);
        const auto version = check_version_record();
        // Returning opened moves it out, which empties it, so the handle stays open in the result.
        if (opened.request(bus::kCheckVersion, version)) return opened;
        last = error(VigemBusError::Kind::BusVersionMismatch);  // `opened` closes the handle
    }
    // Holds the error of the last interface tried. Example: if the first fails to open and the
    // second fails the version check, the result is BusVersionMismatch.
    return core::Err{last};
}

// The result is discarded. A target that was never plugged in gets NotPluggedIn and sends no
// request.
Xbox360Target::~Xbox360Target() { (void)unplug_target(*this); }

core::Result<void, VigemBusError> plug_in_target(Xbox360Target& target) {
    // A target that is already plugged in is refused without any bus request.
    if (target.serial_ != 0) return core::Err{error(VigemBusError::Kind::AlreadyConnected)};
    for (std::uint32_t serial = 1; serial <= kLastSerial; ++serial) {
        const auto record = plug_in_record(serial, target.vendor_id_, target.product_id_);
        auto answer = target.bus_->request(bus::kPlugIn, record);
        if (answer) {
            target.serial_ = serial;
            return {};
        }
        // Only kSerialInUse moves on to the next serial. Any other code stops the search.
        if (answer.error() != bus::kSerialInUse) return core::Err{error(VigemBusError::Kind::WinError, answer.error())};
    }
    return core::Err{error(VigemBusError::Kind::NoFreeSlot)};
}

core::Result<void, VigemBusError> unplug_target(Xbox360Target& target) {
    if (target.serial_ == 0) return core::Err{error(VigemBusError::Kind::NotPluggedIn)};
    auto answer = target.bus_->request(bus::kUnplug, unplug_record(target.serial_));
    if (!answer) return core::Err{error(VigemBusError::Kind::WinError, answer.error())};
    // The serial is cleared only on success. After a failed unplug the target still counts as
    // plugged in, and its destructor tries again.
    target.serial_ = 0;
    return {};
}

core::Result<void, VigemBusError> submit_target_report(Xbox360Target& target, const XusbReport& report) {
    if (target.serial_ == 0) return core::Err{error(VigemBusError::Kind::NotPluggedIn)};
    auto answer = target.bus_->request(bus::kSubmitReport, report_record(target.serial_, report));
    if (answer) return {};
    // Not-ready is reported as its own kind, separate from other bus codes.
    if (answer.error() == bus::kTargetNotReady) return core::Err{error(VigemBusError::Kind::TargetNotReady)};
    return core::Err{error(VigemBusError::Kind::WinError, answer.error())};
}

}  // namespace quelmo::game_input
