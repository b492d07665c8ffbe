#pragma once
// The thin link to the VR runtime: start it as an application of a given type, hand out its
// system interface, read the tracked devices' poses, take its pending events one by one, and
// shut it down. The runtime library is loaded on the first start (QUELMO_OPENVR_LIBRARY, else
// libopenvr_api.so through the usual search) and kept loaded once loaded.
//
// Every call may block for as long as the runtime takes: make them on a thread of their own.
// Only `vr_init` has a lock (starts never wait for each other: a second one answers Busy); the
// other calls come from one caller, one at a time.
#include <array>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "openvr_binding/runtime_abi.hpp"

namespace quelmo::openvr_binding {

struct VrInitError;

/// Holding one means the runtime is started; the calls that talk to it take it.
class VrContext {
private:
    VrContext() = default;
    friend core::Result<VrContext, VrInitError> vr_init(abi::ApplicationType type);
};

struct VrInitError {
    enum class Kind { Busy, Runtime };
    Kind kind = Kind::Runtime;
    abi::InitError code = 0;  // Runtime only, never kInitErrorNone
    std::string detail;       // why the library did not load, when that was the cause

    /// Busy, or Runtime(108).
    std::string debug_text() const;
};

using Poses = std::array<abi::TrackedDevicePose, abi::kMaxTrackedDevices>;

/// Busy at once while another start runs; Runtime(100) when the library is missing or does
/// not load; Runtime(105), after shutting down again, when the runtime offers no
/// "IVRSystem_022"; else the runtime's own code.
core::Result<VrContext, VrInitError> vr_init(abi::ApplicationType type);

/// The runtime's "IVRSystem_022", fetched again after each new start of the runtime; null when
/// the runtime can no longer give it.
abi::SystemInterface* vr_system(const VrContext& context);

/// All 64 poses, zeroed first: a device the runtime leaves untouched is neither valid nor
/// connected.
Poses get_device_to_absolute_tracking_poses(abi::SystemInterface& system, abi::TrackingUniverseOrigin origin,
                                            float predicted_seconds);

/// The next pending event, or none.
std::optional<abi::Event> poll_next_event(abi::SystemInterface& system);

void vr_shutdown();

}  // namespace quelmo::openvr_binding
