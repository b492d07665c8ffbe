/*
 * Loads the VR runtime library on demand, resolves its five exported functions and wraps starting
 * the runtime, fetching its system interface, reading poses, polling events and shutting down. The
 * resolved functions and a cached system interface live in file-level globals. `vr_init` fills
 * them under a try-lock, starts the runtime and confirms that the system interface exists before
 * handing out a context. The cache is keyed on the runtime's init token, so a restart of the
 * runtime forces a fresh lookup.
 */
#include "openvr_binding/binding.hpp"

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>

namespace quelmo::openvr_binding {
namespace {

constexpr const char* kDefaultLibrary = "libopenvr_api.so";

struct Runtime {
    abi::InitInternal2Fn init = nullptr;
    abi::ShutdownInternalFn shutdown = nullptr;
    abi::GetGenericInterfaceFn get_interface = nullptr;
    abi::IsInterfaceVersionValidFn is_version_valid = nullptr;
    abi::GetInitTokenFn init_token = nullptr;
};

// Written under the init lock only; read by the other calls, which follow a successful start.
Runtime g_runtime;
// Set only once all five symbols resolve; until then `vr_shutdown` does nothing.
bool g_loaded = false;
abi::SystemInterface* g_system = nullptr;
// The init token under which `g_system` was fetched; a different token means the pointer belongs
// to an earlier start.
std::uint32_t g_system_token = 0;

std::mutex& init_lock() {
    static std::mutex mutex;
    return mutex;
}

template <class Fn>
bool find(void* library, const char* name, Fn& out, std::string& error) {
    // On a null symbol the error names it, and the chain of `||` in `load_runtime` stops at the
    // first missing one.
    out = reinterpret_cast<Fn>(::dlsym(library, name));
    if (out == nullptr) error = std::string("missing ") + name;
    return out != nullptr;
}

// Loads the library on the first call that finds it; a failure is tried again next time.
bool load_runtime(std::string& error) {
    if (g_loaded) return true;
    const char* configured = std::getenv("QUELMO_OPENVR_LIBRARY");
    // An unset or empty variable falls back to the bare library name, which `dlopen` looks up
    // through the usual search path.
    const char* path = configured != nullptr && *configured != '\0' ? configured : kDefaultLibrary;
    void* library = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* text = ::dlerror();
        error = text != nullptr ? text : path;
        return false;
    }
    Runtime found;
    if (!find(library, abi::kInitInternal2, found.init, error) ||
        !find(library, abi::kShutdownInternal, found.shutdown, error) ||
        !find(library, abi::kGetGenericInterface, found.get_interface, error) ||
        !find(library, abi::kIsInterfaceVersionValid, found.is_version_valid, error) ||
        !find(library, abi::kGetInitToken, found.init_token, error)) {
        ::dlclose(library);
        return false;
    }
    // Assigned only after every lookup succeeded, so `g_runtime` never holds a partial set.
    g_runtime = found;
    g_loaded = true;  // kept loaded for the life of the process
    return true;
}

abi::SystemInterface* system_interface() {
    const std::uint32_t token = g_runtime.init_token();
    // If the runtime has restarted since the last fetch, its token differs and the cached pointer
    // is dropped.
    if (token != g_system_token) {
        g_system = nullptr;
        g_system_token = token;
    }
    if (g_system == nullptr) {
        // The error code is not read; a null return is the failure signal.
        abi::InitError ignored = abi::kInitErrorNone;
        g_system = static_cast<abi::SystemInterface*>(g_runtime.get_interface(abi::kSystemInterfaceVersion, &ignored));
    }
    return g_system;
}

VrInitError runtime_error(abi::InitError code, std::string detail = {}) {
    return {VrInitError::Kind::Runtime, code, std::move(detail)};
}

}  // namespace

std::string VrInitError::debug_text() const {
    return kind == Kind::Busy ? "Busy" : "Runtime(" + std::to_string(code) + ")";
}

core::Result<VrContext, VrInitError> vr_init(abi::ApplicationType type) {
    // A second concurrent start fails the try-lock and returns Busy at once instead of waiting.
    std::unique_lock lock(init_lock(), std::try_to_lock);
    if (!lock.owns_lock()) return core::Err{VrInitError{VrInitError::Kind::Busy}};
    std::string load_error;
    if (!load_runtime(load_error)) return core::Err{runtime_error(abi::kInitErrorInstallationNotFound, load_error)};
    abi::InitError error = abi::kInitErrorNone;
    g_runtime.init(&error, type, nullptr);
    // Clearing the cache and recording the fresh token makes the check below fetch the interface
    // from this start.
    g_system = nullptr;
    g_system_token = g_runtime.init_token();
    if (error != abi::kInitErrorNone) return core::Err{runtime_error(error)};
    // A started runtime without the system interface would hand out a null one.
    if (!g_runtime.is_version_valid(abi::kSystemInterfaceVersion) || system_interface() == nullptr) {
        // Undoes the start, so a failed check leaves the runtime stopped.
        g_runtime.shutdown();
        g_system = nullptr;
        return core::Err{runtime_error(abi::kInitErrorInterfaceNotFound)};
    }
    return VrContext{};
}

abi::SystemInterface* vr_system(const VrContext&) { return system_interface(); }

Poses get_device_to_absolute_tracking_poses(abi::SystemInterface& system, abi::TrackingUniverseOrigin origin,
                                            float predicted_seconds) {
    Poses poses{};
    system.GetDeviceToAbsoluteTrackingPose(origin, predicted_seconds, poses.data(), abi::kMaxTrackedDevices);
    return poses;
}

std::optional<abi::Event> poll_next_event(abi::SystemInterface& system) {
    abi::Event event{};
    // Passes 60 bytes, the Linux-packed event size.
    if (!system.PollNextEvent(&event, sizeof(event))) return std::nullopt;
    return event;
}

void vr_shutdown() {
    if (!g_loaded) return;
    g_runtime.shutdown();
    g_system = nullptr;
}

}  // namespace quelmo::openvr_binding
