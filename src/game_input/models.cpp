/*
 * Turns a gamepad connect error into JSON: a bare variant name for the first two kinds, or a
 * one-key object carrying the text for VigemInitError.
 */
#include "game_input/models.hpp"

namespace quelmo::game_input {

core::Json ConnectGamepadError::to_json() const {
    switch (kind) {
        case Kind::AlreadyConnecting: return "AlreadyConnecting";
        case Kind::VigemNotInstalled: return "VigemNotInstalled";
        case Kind::VigemInitError: return core::Json{{"VigemInitError", text}};
    }
    return nullptr;
}

}  // namespace quelmo::game_input
