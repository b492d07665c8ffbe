#pragma once
// The errors of the OSCQuery library's operations and their log forms.
#include <string>
#include <string_view>
#include <system_error>

namespace lullmerevr_oscquery {

enum class OSCQueryInitError {
    AlreadyInitialized,
    NotYetInitialized,
    OSCQueryServiceInitFailed,
    MDNSExecutableNotFound,
    MDNSInitFailed,
};

/// The value's name, as log lines show it.
std::string_view debug_name(OSCQueryInitError error);

/// A system I/O error (only built to be logged) or an initialisation error.
struct OSCQueryError {
    enum class Kind { IO, InitError };
    Kind kind = Kind::InitError;
    std::error_code io;
    OSCQueryInitError init = OSCQueryInitError::NotYetInitialized;

    static OSCQueryError from_io(std::error_code code) { return {Kind::IO, code, {}}; }
    static OSCQueryError from_init(OSCQueryInitError error) { return {Kind::InitError, {}, error}; }
    bool operator==(const OSCQueryError&) const = default;
};

/// The multi-line form every log line that reports an OSCQueryError uses:
///   InitError(
///       NotYetInitialized,
///   )
std::string pretty(const OSCQueryError& error);

}  // namespace lullmerevr_oscquery
