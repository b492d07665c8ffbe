#pragma once
// The server's status and the errors of its start and stop; all travel as their variant names.
#include <string_view>

#include "core/enum_names.hpp"

namespace quelmo::ws {

enum class WebSocketServerStatus { Stopped, Started, BindingFailed };
consteval auto enum_names(WebSocketServerStatus) {
    return core::variants_through<WebSocketServerStatus::BindingFailed>();
}

/// AlreadyStarted: the status was not Stopped. BindingFailed: the listener could not bind.
enum class WebSocketServerStartError { AlreadyStarted, BindingFailed };
consteval auto enum_names(WebSocketServerStartError) {
    return core::variants_through<WebSocketServerStartError::BindingFailed>();
}

enum class WebSocketServerStopError { NotStarted };
consteval auto enum_names(WebSocketServerStopError) {
    return core::variants_through<WebSocketServerStopError::NotStarted>();
}

}  // namespace quelmo::ws
