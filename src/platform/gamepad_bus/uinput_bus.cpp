// The gamepad bus on Linux: uinput plays the bus. The bus is present while the uinput device
// is writable; each plugged-in serial is a uinput pad of its own that looks to games like a
// wired Xbox 360 pad under the kernel's xpad driver (same ids, axes and buttons).
#include <fcntl.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/gamepad_bus/gamepad_bus.hpp"

namespace quelmo::platform::gamepad_bus {
namespace {

// QUELMO_UINPUT_DEVICE overrides this when it is set and not empty.
constexpr const char* kDefaultDevice = "/dev/uinput";
constexpr const char* kPadName = "Microsoft X-Box 360 pad";

// Little-endian reads. Callers check the record's length first, so at+3 stays inside it. Example:
// bytes 08 00 00 00 read as 8.
std::uint32_t read_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8 | std::uint32_t(bytes[at + 2]) << 16 |
           std::uint32_t(bytes[at + 3]) << 24;
}
std::uint16_t read_u16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return std::uint16_t(bytes[at] | bytes[at + 1] << 8);
}

// A record is only taken when it is as long as its own size field says and that is the size
// the request needs.
bool record_fits(std::span<const std::uint8_t> record, std::size_t size) {
    // Example: a version record must be 8 bytes long and start 08 00 00 00. A 9-byte record, or a
    // size field of 16, is answered EINVAL.
    return record.size() == size && read_u32(record, 0) == size;
}

// Falls back to EIO so that a failure never reports as code 0.
ErrorCode last_error() { return errno != 0 ? static_cast<ErrorCode>(errno) : EIO; }

// fuzz and flat go into absinfo as given. The sticks get a noise filter of 16 and a dead zone of
// 128; the triggers and the hat get neither.
struct AbsAxis {
    std::uint16_t code;
    std::int32_t min, max, fuzz, flat;
};
// What xpad gives a wired Xbox 360 pad: two sticks, two triggers, the d-pad as a hat.
constexpr std::array kAxes = {
    AbsAxis{ABS_X, -32768, 32767, 16, 128},
    AbsAxis{ABS_Y, -32768, 32767, 16, 128},
    AbsAxis{ABS_RX, -32768, 32767, 16, 128},
    AbsAxis{ABS_RY, -32768, 32767, 16, 128},
    AbsAxis{ABS_Z, 0, 255, 0, 0},
    AbsAxis{ABS_RZ, 0, 255, 0, 0},
    AbsAxis{ABS_HAT0X, -1, 1, 0, 0},
    AbsAxis{ABS_HAT0Y, -1, 1, 0, 0},
};
constexpr std::array<std::uint16_t, 11> kButtons = {BTN_A,      BTN_B,     BTN_X,    BTN_Y,      BTN_TL,    BTN_TR,
                                                    BTN_SELECT, BTN_START, BTN_MODE, BTN_THUMBL, BTN_THUMBR};

// Creates one pad on a fresh uinput descriptor; the descriptor, or the error.
core::Result<int, ErrorCode> create_pad(const std::string& path, std::uint16_t vendor, std::uint16_t product) {
    // Each pad needs a descriptor of its own: uinput makes one device per descriptor, so
    // destroying and closing it removes only that pad.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return core::Err{last_error()};
    // errno is read before close, so close cannot overwrite the code that is reported.
    auto fail = [fd]() -> core::Result<int, ErrorCode> {
        const ErrorCode code = last_error();
        ::close(fd);
        return core::Err{code};
    };
    // Event types, key codes and axes are all declared before UI_DEV_SETUP and UI_DEV_CREATE, the
    // order in which uinput takes them.
    if (::ioctl(fd, UI_SET_EVBIT, EV_KEY) < 0) return fail();
    for (auto button : kButtons)
        if (::ioctl(fd, UI_SET_KEYBIT, button) < 0) return fail();
    if (::ioctl(fd, UI_SET_EVBIT, EV_ABS) < 0) return fail();
    for (const AbsAxis& axis : kAxes) {
        if (::ioctl(fd, UI_SET_ABSBIT, axis.code) < 0) return fail();
        uinput_abs_setup setup{};
        setup.code = axis.code;
        setup.absinfo.minimum = axis.min;
        setup.absinfo.maximum = axis.max;
        setup.absinfo.fuzz = axis.fuzz;
        setup.absinfo.flat = axis.flat;
        if (::ioctl(fd, UI_ABS_SETUP, &setup) < 0) return fail();
    }
    uinput_setup setup{};
    setup.id.bustype = BUS_USB;
    setup.id.vendor = vendor;
    setup.id.product = product;
    setup.id.version = 0x0110;
    // Copies at most UINPUT_MAX_NAME_SIZE-1 characters into the zeroed setup, so the name always
    // stays terminated.
    std::strncpy(setup.name, kPadName, UINPUT_MAX_NAME_SIZE - 1);
    if (::ioctl(fd, UI_DEV_SETUP, &setup) < 0) return fail();
    if (::ioctl(fd, UI_DEV_CREATE) < 0) return fail();
    return fd;
}

void destroy_pad(int fd) {
    ::ioctl(fd, UI_DEV_DESTROY);
    ::close(fd);
}

core::Result<void, ErrorCode> write_stick(int fd, std::int16_t lx, std::int16_t ly) {
    // xpad reports the left stick's Y inverted (up is negative).
    auto event = [](std::uint16_t type, std::uint16_t code, std::int32_t value) {
        input_event e{};
        e.type = type;
        e.code = code;
        e.value = value;
        return e;
    };
    const std::array<input_event, 3> events = {
        event(EV_ABS, ABS_X, lx), event(EV_ABS, ABS_Y, static_cast<std::int16_t>(~ly)), event(EV_SYN, SYN_REPORT, 0)};
    // One write carries both axes and SYN_REPORT, so a reader sees them as one frame. A short
    // write is reported as EIO.
    const ssize_t written = ::write(fd, events.data(), sizeof(events));
    if (written < 0) return core::Err{last_error()};
    if (static_cast<std::size_t>(written) != sizeof(events)) return core::Err{ErrorCode(EIO)};
    return {};
}

class UinputBus final : public GamepadBus {
public:
    core::Result<std::vector<Interface>, ErrorCode> enumerate() override {
        const std::string path = device_path();
        std::vector<Interface> present;
        // An unwritable device means no bus is present, not a listing error, so this never returns
        // an error.
        if (::access(path.c_str(), W_OK) == 0) present.emplace_back(path);
        return present;
    }

    core::Result<Handle, ErrorCode> open(const std::string& path) override {
        // Opening proves the access; each pad opens a descriptor of its own.
        const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return core::Err{last_error()};
        ::close(fd);
        std::lock_guard lock(mutex_);
        // Handles start at 1 and are never reused within the process.
        const Handle handle = ++last_handle_;
        buses_[handle].path = path;
        return handle;
    }

    core::Result<void, ErrorCode> request(Handle handle, std::uint32_t code,
                                          std::span<const std::uint8_t> record) override {
        // The mutex covers the whole request, pad creation included, so requests on all handles
        // run one at a time.
        std::lock_guard lock(mutex_);
        auto bus = buses_.find(handle);
        if (bus == buses_.end()) return core::Err{ErrorCode(EBADF)};
        auto& pads = bus->second.pads;
        switch (code) {
            case kCheckVersion:
                // Version record: size 8, then version 1 at offset 4.
                if (!record_fits(record, 8) || read_u32(record, 4) != 1) return core::Err{ErrorCode(EINVAL)};
                return {};
            case kPlugIn: {
                // Plug-in record: size 16, serial at 4, a zero word at 8, then vendor and product
                // ids at 12 and 14.
                if (!record_fits(record, 16) || read_u32(record, 8) != 0) return core::Err{ErrorCode(EINVAL)};
                const std::uint32_t serial = read_u32(record, 4);
                // A serial already in use is refused before any device is made, so the existing
                // pad is left untouched.
                if (pads.contains(serial)) return core::Err{kSerialInUse};
                auto fd = create_pad(bus->second.path, read_u16(record, 12), read_u16(record, 14));
                if (!fd) return core::Err{fd.error()};
                pads.emplace(serial, *fd);
                return {};
            }
            case kUnplug: {
                if (!record_fits(record, 8)) return core::Err{ErrorCode(EINVAL)};
                auto pad = pads.find(read_u32(record, 4));
                // An unknown serial is answered kTargetNotReady here, just as it is for reports.
                if (pad == pads.end()) return core::Err{kTargetNotReady};
                destroy_pad(pad->second);
                pads.erase(pad);
                return {};
            }
            case kSubmitReport: {
                // Report record: size 20, serial at 4, and left stick X and Y as signed 16-bit
                // values at 12 and 14. The rest is not read. Example: bytes FF 7F give 32767.
                if (!record_fits(record, 20)) return core::Err{ErrorCode(EINVAL)};
                auto pad = pads.find(read_u32(record, 4));
                if (pad == pads.end()) return core::Err{kTargetNotReady};
                return write_stick(pad->second, static_cast<std::int16_t>(read_u16(record, 12)),
                                   static_cast<std::int16_t>(read_u16(record, 14)));
            }
            default: return core::Err{ErrorCode(EINVAL)};
        }
    }

    void close(Handle handle) override {
        std::lock_guard lock(mutex_);
        auto bus = buses_.find(handle);
        // An unknown handle is ignored, so a second close does nothing.
        if (bus == buses_.end()) return;
        for (auto& [serial, fd] : bus->second.pads) destroy_pad(fd);
        buses_.erase(bus);
    }

private:
    static std::string device_path() {
        const char* configured = std::getenv("QUELMO_UINPUT_DEVICE");
        return configured != nullptr && *configured != '\0' ? configured : kDefaultDevice;
    }

    struct Bus {
        std::string path;
        std::map<std::uint32_t, int> pads;  // serial -> uinput descriptor
    };
    std::mutex mutex_;
    Handle last_handle_ = 0;
    std::map<Handle, Bus> buses_;
};

}  // namespace

std::shared_ptr<GamepadBus> system_bus() {
    // One UinputBus serves the whole process, so every caller shares its handles and pads.
    static const auto bus = std::make_shared<UinputBus>();
    return bus;
}

}  // namespace quelmo::platform::gamepad_bus
