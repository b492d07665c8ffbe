/*
 * Names the mDNS helper program: a set, non-empty QUELMO_MDNS_HELPER wins, otherwise
 * resources/mdns-sidecar in the executable's directory.
 */
#include "osc/mdns_helper.hpp"

#include <cstdlib>

#include "core/paths.hpp"

namespace quelmo::osc {

std::string mdns_helper_path() {
    if (const char* other = std::getenv("QUELMO_MDNS_HELPER"); other != nullptr && *other != '\0') return other;
    return (core::executable_dir() / "resources" / "mdns-sidecar").string();
}

}  // namespace quelmo::osc
