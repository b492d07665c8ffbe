#pragma once
// Our own small slice of the VR runtime's binary interface: the five exported functions, the
// system interface's function table as far as we call it, and the records we read. Written
// from the runtime's published method order and record layouts, for Linux x86-64. The runtime
// library is loaded at run time; nothing of its SDK is needed to build.
#include <cstddef>
#include <cstdint>

namespace quelmo::openvr_binding::abi {

using InitError = std::int32_t;
inline constexpr InitError kInitErrorNone = 0;
inline constexpr InitError kInitErrorInstallationNotFound = 100;
inline constexpr InitError kInitErrorInterfaceNotFound = 105;

using ApplicationType = std::int32_t;
inline constexpr ApplicationType kApplicationBackground = 3;

using TrackingUniverseOrigin = std::int32_t;
inline constexpr TrackingUniverseOrigin kTrackingUniverseStanding = 1;

inline constexpr std::uint32_t kMaxTrackedDevices = 64;
inline constexpr std::uint32_t kEventQuit = 700;
inline constexpr const char* kSystemInterfaceVersion = "IVRSystem_022";

struct HmdMatrix34 {
    float m[3][4];
};
struct HmdVector3 {
    float v[3];
};

struct TrackedDevicePose {
    HmdMatrix34 device_to_absolute_tracking;
    HmdVector3 velocity;
    HmdVector3 angular_velocity;
    std::int32_t tracking_result;
    bool pose_is_valid;
    bool device_is_connected;
};
static_assert(sizeof(TrackedDevicePose) == 80);
static_assert(offsetof(TrackedDevicePose, device_to_absolute_tracking) == 0);
static_assert(offsetof(TrackedDevicePose, pose_is_valid) == 76);
static_assert(offsetof(TrackedDevicePose, device_is_connected) == 77);

// The runtime packs its event record to 4 bytes on Linux: three 4-byte fields and a 48-byte
// data area, 60 bytes (the 64 of other platforms come from 8-byte alignment). Only the type is
// read.
struct Event {
    std::uint32_t event_type;
    std::uint32_t tracked_device_index;
    float event_age_seconds;
    unsigned char data[48];
};
static_assert(sizeof(Event) == 60);
static_assert(offsetof(Event, event_type) == 0);

// The system interface's function table: the runtime's method order, with placeholders for
// the methods we never call. No virtual destructor: it would add slots the runtime lacks.
class SystemInterface {
public:
    virtual void unused_0() = 0;
    virtual void unused_1() = 0;
    virtual void unused_2() = 0;
    virtual void unused_3() = 0;
    virtual void unused_4() = 0;
    virtual void unused_5() = 0;
    virtual void unused_6() = 0;
    virtual void unused_7() = 0;
    virtual void unused_8() = 0;
    virtual void unused_9() = 0;
    virtual void unused_10() = 0;
    // Slot 11.
    virtual void GetDeviceToAbsoluteTrackingPose(TrackingUniverseOrigin origin, float predicted_seconds_from_now,
                                                 TrackedDevicePose* poses, std::uint32_t pose_count) = 0;
    virtual void unused_12() = 0;
    virtual void unused_13() = 0;
    virtual void unused_14() = 0;
    virtual void unused_15() = 0;
    virtual void unused_16() = 0;
    virtual void unused_17() = 0;
    virtual void unused_18() = 0;
    virtual void unused_19() = 0;
    virtual void unused_20() = 0;
    virtual void unused_21() = 0;
    virtual void unused_22() = 0;
    virtual void unused_23() = 0;
    virtual void unused_24() = 0;
    virtual void unused_25() = 0;
    virtual void unused_26() = 0;
    virtual void unused_27() = 0;
    virtual void unused_28() = 0;
    // Slot 29.
    virtual bool PollNextEvent(Event* event, std::uint32_t event_size) = 0;

protected:
    ~SystemInterface() = default;
};

// The exported functions, by their names in the runtime library.
using InitInternal2Fn = std::intptr_t (*)(InitError* error, ApplicationType type, const char* startup_info);
using ShutdownInternalFn = void (*)();
using GetGenericInterfaceFn = void* (*)(const char* interface_version, InitError* error);
using IsInterfaceVersionValidFn = bool (*)(const char* interface_version);
using GetInitTokenFn = std::uint32_t (*)();

inline constexpr const char* kInitInternal2 = "VR_InitInternal2";
inline constexpr const char* kShutdownInternal = "VR_ShutdownInternal";
inline constexpr const char* kGetGenericInterface = "VR_GetGenericInterface";
inline constexpr const char* kIsInterfaceVersionValid = "VR_IsInterfaceVersionValid";
inline constexpr const char* kGetInitToken = "VR_GetInitToken";

}  // namespace quelmo::openvr_binding::abi
