#include "shell/grants.hpp"

#include <array>
#include <initializer_list>
#include <regex>
#include <span>

namespace quelmo::shell {
namespace {

constexpr std::array<std::string_view, 2> kBothWindows{"main", "settings"};

struct Grant {
    std::string_view operation;
    std::span<const std::string_view> labels;
};

// Only allow-grants exist; an operation without a grant for the calling window is refused.
// The process plug-in (exit, restart) is granted to no window.
constexpr std::array kGrants{
    Grant{"plugin:app|version", kBothWindows},
    Grant{"plugin:app|name", kBothWindows},
    Grant{"plugin:app|identifier", kBothWindows},
    Grant{"plugin:event|listen", kBothWindows},
    Grant{"plugin:event|unlisten", kBothWindows},
    Grant{"plugin:event|emit", kBothWindows},
    Grant{"plugin:event|emit_to", kBothWindows},
    Grant{"plugin:log|log", kBothWindows},
    Grant{"plugin:opener|open_url", kBothWindows},
    Grant{"plugin:os|os_type", kBothWindows},
    Grant{"plugin:os|version", kBothWindows},
    Grant{"plugin:os|arch", kBothWindows},
    Grant{"plugin:os|family", kBothWindows},
    Grant{"plugin:path|resolve_directory", kBothWindows},
    Grant{"plugin:webview|create_webview_window", kBothWindows},
    Grant{"plugin:webview|internal_toggle_devtools", kBothWindows},
    Grant{"plugin:window|show", kBothWindows},
    Grant{"plugin:window|set_focus", kBothWindows},
    Grant{"plugin:window|minimize", kBothWindows},
    Grant{"plugin:window|close", kBothWindows},
    Grant{"plugin:window|destroy", kBothWindows},
    Grant{"plugin:window|start_dragging", kBothWindows},
    Grant{"plugin:window|toggle_maximize", kBothWindows},
    Grant{"plugin:window|set_effects", kBothWindows},
    Grant{"plugin:window|is_visible", kBothWindows},
    Grant{"plugin:window|is_focused", kBothWindows},
    Grant{"plugin:window|is_minimized", kBothWindows},
    Grant{"plugin:window|is_maximized", kBothWindows},
    Grant{"plugin:window|title", kBothWindows},
};

bool granted(std::string_view operation, std::string_view label) {
    for (const Grant& grant : kGrants) {
        if (grant.operation != operation) continue;
        for (auto allowed : grant.labels)
            if (allowed == label) return true;
    }
    return false;
}

}  // namespace

bool opener_url_allowed(std::string_view url) {
    static const std::regex kAllowed(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)");
    return std::regex_search(url.begin(), url.end(), kAllowed);
}

std::optional<std::string> check_plugin_call(std::string_view operation, std::string_view window_label,
                                             const core::Json& args) {
    if (!granted(operation, window_label)) return "Command " + std::string(operation) + " not allowed by ACL";
    if (operation == "plugin:opener|open_url") {
        const auto it = args.is_object() ? args.find("url") : args.end();
        const std::string url = it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
        if (!opener_url_allowed(url)) return "Not allowed to open url " + url;
    }
    return std::nullopt;
}

}  // namespace quelmo::shell
