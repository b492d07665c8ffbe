/*
 * Builds the updater Settings from the environment, falling back to the values compiled in; the
 * version comes from QUELMO_VERSION and the platform key from the target architecture.
 */
#include "shell/updater/settings.hpp"

#include <cstdlib>

#ifndef QUELMO_UPDATER_ENDPOINT
#define QUELMO_UPDATER_ENDPOINT ""
#endif
#ifndef QUELMO_UPDATER_PUBKEY
#define QUELMO_UPDATER_PUBKEY ""
#endif

namespace quelmo::shell::updater {
namespace {

std::string env_or(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    // A variable that is set but empty still overrides the built-in value.
    return value != nullptr ? value : fallback;
}

constexpr const char* kPlatform =
#if defined(__x86_64__)
    "linux-x86_64";
#elif defined(__aarch64__)
    "linux-aarch64";
#else
    "linux-unknown";
#endif

}  // namespace

Settings configured_settings() {
    return {env_or("QUELMO_UPDATER_ENDPOINT", QUELMO_UPDATER_ENDPOINT),
            env_or("QUELMO_UPDATER_PUBKEY", QUELMO_UPDATER_PUBKEY), env_or("QUELMO_UPDATER_CA_FILE", ""),
            QUELMO_VERSION, kPlatform};
}

}  // namespace quelmo::shell::updater
