#pragma once
// The script the shell adds to every page of its own origin, before the page's scripts run:
// the request/answer road to the native side, event delivery, and the two page behaviours
// (external links open in the system browser; drag regions move the window).
#include <string>
#include <string_view>

namespace quelmo::shell {

/// Name of the WebKit script message handler that carries the page's requests.
inline constexpr std::string_view kIpcHandlerName = "quelmoIpc";
/// Attribute that marks a window-drag region; the value "false" switches it off.
inline constexpr std::string_view kDragRegionAttribute = "data-drag-region";

struct PageFacts {
    std::string window_label;
    std::string os_type;
    std::string os_version;
    /// The lowest level the log keeps, in the page's numbering (2 Debug, 3 Info): the page sends
    /// no record below it, so a line the log would drop never crosses to the native side.
    int log_level = 3;
};

std::string page_script(const PageFacts& facts);

}  // namespace quelmo::shell
