// Web views: a new window with the embedded UI, and its developer tools.
#include "shell/origin.hpp"
#include "shell/plugins/plugin.hpp"
#include "shell/shell_app.hpp"

namespace quelmo::shell::plugins {
namespace {

using core::CommandOutcome;
using core::Json;

// A label must be non-empty and also pass valid_event_name.
bool valid_label(std::string_view label) { return !label.empty() && valid_event_name(label); }

// Options that are not an object are treated as empty, so every field takes its default. A label
// is still required.
CommandOutcome create_webview_window(PluginCall& call) {
    Json options = arg(call.args, "options");
    if (!options.is_object()) options = Json::object();
    auto label = text_arg(options, "label");
    if (!label || !valid_label(*label)) return invalid_argument("label");
    Windows& windows = call.app.windows();
    // Two windows never share a label.
    if (windows.find(*label) != nullptr)
        return CommandOutcome::reject("a webview with label `" + *label + "` already exists");
    const std::string url = text_arg(options, "url").value_or("index.html");
    // Only pages of the embedded UI: a relative path or an address of the app's own origin.
    const bool relative =
        url.find("://") == std::string::npos && !url.starts_with("//") && url.find(':') == std::string::npos;
    // A colon anywhere makes the url non-relative, so forms such as "data:" or "javascript:" must
    // pass is_app_url too.
    if (!relative && !is_app_url(url)) return CommandOutcome::reject("url not allowed: " + url);

    // The new window starts from a copy of the main window's config. Every field an option can set
    // is overwritten below, so nothing the caller leaves out is inherited from it.
    WindowConfig config = windows.find("main") != nullptr ? windows.find("main")->config : WindowConfig{};
    config.label = *label;
    // A rooted relative path loses its slash: "/settings.html" becomes "settings.html".
    config.url = relative && url.starts_with('/') ? url.substr(1) : url;
    config.title = text_arg(options, "title").value_or(call.app.context().product_name);
    // A missing or non-numeric value takes the fallback. Numbers pass through saturated_int.
    auto number = [&](std::string_view key, int fallback) {
        auto it = options.find(key);
        return it != options.end() && it->is_number() ? saturated_int(*it) : fallback;
    };
    auto flag = [&](std::string_view key, bool fallback) {
        auto it = options.find(key);
        return it != options.end() && it->is_boolean() ? it->get<bool>() : fallback;
    };
    config.width = number("width", 800);
    config.height = number("height", 600);
    // Negative minimum sizes are raised to 0.
    config.min_width = std::max(number("minWidth", 0), 0);
    config.min_height = std::max(number("minHeight", 0), 0);
    config.center = flag("center", false);
    // A missing or null parent means no parent. A named parent must be an existing window.
    if (auto parent = options.find("parent"); parent != options.end() && !parent->is_null()) {
        if (!parent->is_string()) return invalid_argument("parent");
        config.parent = parent->get<std::string>();
        if (windows.find(config.parent) == nullptr) return CommandOutcome::reject("window not found");
    } else {
        // Cleared, because the copied main-window config could carry a parent of its own.
        config.parent.clear();
    }
    if (auto theme = options.find("theme"); theme != options.end() && !theme->is_null()) {
        // Only "dark" or "light" are accepted. Missing or null clears the inherited theme.
        if (!theme->is_string() || (*theme != "dark" && *theme != "light")) return invalid_argument("theme");
        config.theme = theme->get<std::string>();
    } else {
        config.theme.clear();
    }
    config.decorations = flag("decorations", true);
    config.transparent = flag("transparent", false);
    config.resizable = flag("resizable", true);
    config.maximizable = flag("maximizable", true);
    config.minimizable = flag("minimizable", true);
    config.visible = flag("visible", true);
    config.focus = flag("focus", true);
    if (windows.create(config) == nullptr) return CommandOutcome::reject("the window could not be created");
    return CommandOutcome::ok();
}

}  // namespace

// Each entry pairs a command name with kAppWindows and its handler.
std::vector<PluginOperation> webview_operations() {
    return {
        {"plugin:webview|create_webview_window", kAppWindows, answer_now(create_webview_window)},
        {"plugin:webview|internal_toggle_devtools", kAppWindows, on_window([](PluginCall& call, ShellWindow& window) {
             call.app.windows().toggle_devtools(window);
             return CommandOutcome::ok();
         })},
    };
}

}  // namespace quelmo::shell::plugins
