#pragma once
// The send socket's life: bound once at start, closed at exit.
#include <string>

#include "core/runtime.hpp"

namespace quelmo::osc {

/// Binds the UDP send socket on 0.0.0.0 with a system-chosen port; an error text on failure.
core::Task<std::string> bind_send_socket();
core::Task<void> close_send_socket();

}  // namespace quelmo::osc
