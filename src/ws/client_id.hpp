#pragma once
#include <string>

namespace quelmo::ws {

/// A new client id: a version-4 UUID from 16 random bytes of the system's generator, in its
/// 36-character lowercase hyphenated form.
std::string make_client_id();

}  // namespace quelmo::ws
