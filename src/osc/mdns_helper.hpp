#pragma once
#include <string>

namespace quelmo::osc {

/// The mDNS helper: resources/mdns-sidecar beside the executable, or the program that
/// QUELMO_MDNS_HELPER names (tests).
std::string mdns_helper_path();

}  // namespace quelmo::osc
