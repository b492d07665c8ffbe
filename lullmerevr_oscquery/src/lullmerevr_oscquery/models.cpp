/*
 * Turns the library's errors into the text that log lines show. `debug_name` names an init error,
 * and `pretty` builds a nested, indented block for either kind; an I/O error shows its code, a
 * kind name mapped from its errno value and its quoted system message.
 */
#include "lullmerevr_oscquery/models.hpp"

#include <cerrno>
#include <sstream>

#include "core/json_forms.hpp"

namespace lullmerevr_oscquery {
namespace {

// The kind names of the errors a socket or file operation here can meet.
std::string_view io_kind(const std::error_code& code) {
    // Only the system and generic categories hold errno values; a number from any other category
    // could match an errno by chance, so it is reported as Other.
    if (code.category() != std::system_category() && code.category() != std::generic_category()) return "Other";
    switch (code.value()) {
        case ENOENT: return "NotFound";
        case EACCES:
        case EPERM: return "PermissionDenied";
        case EADDRINUSE: return "AddrInUse";
        case EADDRNOTAVAIL: return "AddrNotAvailable";
        case ECONNREFUSED: return "ConnectionRefused";
        case ECONNRESET: return "ConnectionReset";
        case EINVAL: return "InvalidInput";
        // Too many open files, whether per process or system-wide, both map to Uncategorized.
        case EMFILE:
        case ENFILE: return "Uncategorized";
        default: return "Other";
    }
}

// Puts four spaces before each line and joins the lines with newlines, dropping a final newline:
// "a\nb" becomes "    a\n    b", and an empty text gives an empty result.
std::string indent(const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    std::string out;
    while (std::getline(lines, line)) {
        if (!out.empty()) out += '\n';
        out += "    " + line;
    }
    return out;
}

}  // namespace

std::string_view debug_name(OSCQueryInitError error) {
    switch (error) {
        case OSCQueryInitError::AlreadyInitialized: return "AlreadyInitialized";
        case OSCQueryInitError::NotYetInitialized: return "NotYetInitialized";
        case OSCQueryInitError::OSCQueryServiceInitFailed: return "OSCQueryServiceInitFailed";
        case OSCQueryInitError::MDNSExecutableNotFound: return "MDNSExecutableNotFound";
        case OSCQueryInitError::MDNSInitFailed: return "MDNSInitFailed";
    }
    // Reached only for a value outside the enumerators, such as one made by a cast.
    return "NotYetInitialized";
}

std::string pretty(const OSCQueryError& error) {
    std::string inner;
    if (error.kind == OSCQueryError::Kind::IO) {
        inner = "Os {\n    code: " + std::to_string(error.io.value()) +
                ",\n    kind: " + std::string(io_kind(error.io)) +
                ",\n    message: " + quelmo::core::debug_str(error.io.message()) + ",\n}";
    } else {
        inner = std::string(debug_name(error.init));
    }
    const char* name = error.kind == OSCQueryError::Kind::IO ? "IO" : "InitError";
    // The inner block is indented once more here, so the fields of an Os block end up eight spaces
    // in and its closing brace four: "IO(\n    Os {\n        code: …\n    },\n)".
    return std::string(name) + "(\n" + indent(inner) + ",\n)";
}

}  // namespace lullmerevr_oscquery
