#pragma once
// The application's fixed configuration, built once at start on a thread of its own.
#include <cstddef>
#include <string>
#include <string_view>

#include "shell/app_context.hpp"

namespace quelmo::app {

inline constexpr std::string_view kProductName = "Quelmo";
inline constexpr std::string_view kProductDescription = "Walk on your treadmill, move in virtual reality.";
inline constexpr const char* kAppVersion = QUELMO_VERSION;

/// Builds the fixed configuration.
shell::AppContext generate_app_context();

/// Stack of the thread that builds the configuration.
inline constexpr std::size_t kContextThreadStackSize = 8 * 1024 * 1024;

}  // namespace quelmo::app
