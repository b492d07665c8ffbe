#pragma once
// Where a web view may go: pages of the app's own origin only. Main thread.
#include <webkit2/webkit2.h>

namespace quelmo::shell {

/// Refuses every navigation, frame and new window outside the app's origin. A link the user
/// clicked to a web, mail or telephone address opens in the system's program instead.
void keep_to_app_origin(WebKitWebView* view);

}  // namespace quelmo::shell
