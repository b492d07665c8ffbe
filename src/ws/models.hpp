#pragma once
// The server's status and the errors of its start and stop; all travel as their variant names.
#include <array>
#include <string_view>
#include <utility>

#include "core/arg_codecs.hpp"

namespace quelmo::ws {

enum class WebSocketServerStatus { Stopped, Started, BindingFailed };

/// AlreadyStarted: the status was not Stopped. BindingFailed: the listener could not bind.
enum class WebSocketServerStartError { AlreadyStarted, BindingFailed };

enum class WebSocketServerStopError { NotStarted };

}  // namespace quelmo::ws

template <>
struct quelmo::core::EnumNames<quelmo::ws::WebSocketServerStatus> {
    using E = quelmo::ws::WebSocketServerStatus;
    static constexpr std::string_view kTypeName = "WebSocketServerStatus";
    static constexpr std::array kVariants = {
        std::pair{std::string_view("Stopped"), E::Stopped},
        std::pair{std::string_view("Started"), E::Started},
        std::pair{std::string_view("BindingFailed"), E::BindingFailed},
    };
};

template <>
struct quelmo::core::EnumNames<quelmo::ws::WebSocketServerStartError> {
    using E = quelmo::ws::WebSocketServerStartError;
    static constexpr std::string_view kTypeName = "WebSocketServerStartError";
    static constexpr std::array kVariants = {
        std::pair{std::string_view("AlreadyStarted"), E::AlreadyStarted},
        std::pair{std::string_view("BindingFailed"), E::BindingFailed},
    };
};

template <>
struct quelmo::core::EnumNames<quelmo::ws::WebSocketServerStopError> {
    using E = quelmo::ws::WebSocketServerStopError;
    static constexpr std::string_view kTypeName = "WebSocketServerStopError";
    static constexpr std::array kVariants = {
        std::pair{std::string_view("NotStarted"), E::NotStarted},
    };
};
