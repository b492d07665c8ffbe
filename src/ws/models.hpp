#pragma once
#include <string_view>

namespace quelmo::ws {

enum class WebSocketServerStatus { Stopped, Started, BindingFailed };

constexpr std::string_view to_string(WebSocketServerStatus status) {
    switch (status) {
        case WebSocketServerStatus::Stopped: return "Stopped";
        case WebSocketServerStatus::Started: return "Started";
        case WebSocketServerStatus::BindingFailed: return "BindingFailed";
    }
    return "Stopped";
}

}  // namespace quelmo::ws
