#pragma once
// The game input's own types: where the output goes, the pair it computes, the virtual
// gamepad's state and the errors its connect and its requests answer.
#include <string>
#include <string_view>

#include "core/enum_names.hpp"
#include "core/json_forms.hpp"

namespace quelmo::game_input {

enum class InputMode { VRChatOSC, XInput };
consteval auto enum_names(InputMode) { return core::variants_through<InputMode::XInput>(); }

/// Forward (vertical) and sideways (horizontal) input, each within [-1, 1].
struct InputPair {
    double vertical = 0.0;
    double horizontal = 0.0;
};

enum class VirtualGamepadState { NotConnected, Connecting, BusConnected, PluggedIn };

/// Why a gamepad connect failed. JSON: the variant name, or {"VigemInitError": text}.
struct ConnectGamepadError {
    enum class Kind { AlreadyConnecting, VigemNotInstalled, VigemInitError };
    Kind kind = Kind::VigemInitError;
    std::string text;  // VigemInitError only

    static ConnectGamepadError not_installed() { return {Kind::VigemNotInstalled, {}}; }
    static ConnectGamepadError init_error(std::string text) { return {Kind::VigemInitError, std::move(text)}; }
    core::Json to_json() const;
    friend bool operator==(const ConnectGamepadError&, const ConnectGamepadError&) = default;
};

/// One request to the gamepad task.
struct VigemRequest {
    enum class Kind { PlugIn, Unplug, Report };
    Kind kind = Kind::Report;
    InputPair pair;  // Report only
};

/// Every failure of a gamepad request alike; its debug text is "Unknown".
enum class VigemRequestError { Unknown };

}  // namespace quelmo::game_input
