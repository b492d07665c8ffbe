#pragma once
// The app's own origin, quelmo://localhost/, served from the embedded UI files. Main thread.
#include <webkit2/webkit2.h>

namespace quelmo::shell {

/// Registers the app's scheme on a web context: answered from memory, treated as secure and
/// allowed to make cross-origin requests of its own kind.
void serve_app_origin(WebKitWebContext* context);

}  // namespace quelmo::shell
