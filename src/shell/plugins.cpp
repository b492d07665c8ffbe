/*
 * Holds the table of shell operations a page can call by name, along with the handlers behind
 * them. call_plugin looks the name up in a static list and runs the handler with the app, the
 * calling window and the arguments; each handler returns its CommandOutcome at once. Window
 * operations go through on_window, which picks the window named by "label" or else the caller.
 * Arguments are read with text_arg, and a missing or mistyped one is answered by missing(key) with
 * a refusal naming the key. Event listeners are counted per window, so listen and unlisten calls
 * pair up.
 */
#include "shell/plugins.hpp"

#include <functional>
#include <utility>

#include "core/log.hpp"
#include "core/paths.hpp"
#include "shell/opener.hpp"
#include "shell/origin.hpp"
#include "shell/os_info.hpp"

namespace quelmo::shell {
namespace {

using core::CommandOutcome;
using core::Json;
using Handler = std::function<CommandOutcome(ShellApp&, ShellWindow&, const Json&)>;

// Returns empty when args is not an object, lacks the key, or holds a non-string there, so callers
// treat all three cases alike.
std::optional<std::string> text_arg(const Json& args, std::string_view key) {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Example: missing("event") refuses with the text missing or invalid argument `event`.
CommandOutcome missing(std::string_view key) {
    return CommandOutcome::reject("missing or invalid argument `" + std::string(key) + "`");
}

// The window an operation acts on: the one named by "label", else the calling one.
ShellWindow* target_window(ShellApp& app, ShellWindow& caller, const Json& args) {
    // An unknown label gives null rather than falling back to the caller, and on_window turns that
    // into "window not found".
    if (auto label = text_arg(args, "label")) return app.find(*label);
    return &caller;
}

template <class F>
Handler on_window(F action) {
    // Resolves the target window first, so each action only ever sees an existing window.
    return [action](ShellApp& app, ShellWindow& caller, const Json& args) {
        ShellWindow* window = target_window(app, caller, args);
        if (window == nullptr) return CommandOutcome::reject("window not found");
        return action(app, *window, args);
    };
}

GtkWindow* gtk(ShellWindow& window) { return GTK_WINDOW(window.window); }

CommandOutcome listen(ShellApp&, ShellWindow& caller, const Json& args) {
    auto event = text_arg(args, "event");
    if (!event || !valid_event_name(*event)) return missing("event");
    // Counts rather than flags, so two listens for one event need two unlistens before delivery
    // stops; the map entry is created on first use.
    ++caller.listeners[*event];
    return CommandOutcome::ok();
}

CommandOutcome unlisten(ShellApp&, ShellWindow& caller, const Json& args) {
    auto event = text_arg(args, "event");
    if (!event || !valid_event_name(*event)) return missing("event");
    // Never drops below 0, so an unlisten without a matching listen changes nothing.
    if (auto it = caller.listeners.find(*event); it != caller.listeners.end() && it->second > 0) --it->second;
    return CommandOutcome::ok();
}

CommandOutcome emit_all(ShellApp& app, ShellWindow&, const Json& args) {
    auto event = text_arg(args, "event");
    if (!event) return missing("event");
    // A missing payload is sent as null; app.emit returns a failure text, empty on success, which
    // becomes the rejection.
    const std::string failure = app.emit(*event, core::json_text(args.value("payload", Json(nullptr))));
    return failure.empty() ? CommandOutcome::ok() : CommandOutcome::reject(failure);
}

CommandOutcome emit_to(ShellApp& app, ShellWindow&, const Json& args) {
    auto event = text_arg(args, "event");
    auto target = text_arg(args, "target");
    if (!event || !valid_event_name(*event)) return missing("event");
    if (!target) return missing("target");
    // An unknown target is not an error: the event goes nowhere, and deliver still skips a window
    // that does not listen for the name.
    if (ShellWindow* window = app.find(*target))
        app.deliver(*window, *event, core::json_text(args.value("payload", Json(nullptr))));
    return CommandOutcome::ok();
}

CommandOutcome log_record(ShellApp&, ShellWindow&, const Json& args) {
    const auto level = args.is_object() ? args.value("level", Json(nullptr)) : Json(nullptr);
    auto message = text_arg(args, "message");
    // The level must be an unsigned integer from 1 to 5; 0, 6, -1 and 2.5 are all refused as a
    // missing level.
    if (!level.is_number_unsigned() || level.get<std::uint64_t>() < 1 || level.get<std::uint64_t>() > 5)
        return missing("level");
    if (!message) return missing("message");
    // An absent or empty location gives the plain "webview" target, while "app.ts" gives
    // "webview:app.ts".
    const auto location = text_arg(args, "location");
    const std::string target = location && !location->empty() ? "webview:" + *location : "webview";
    // The UI numbers levels from Trace 1 to Error 5, the facade the other way round.
    core::log::write(static_cast<core::log::Level>(6 - level.get<int>()), target, *message);
    return CommandOutcome::ok();
}

CommandOutcome resolve_directory(ShellApp&, ShellWindow&, const Json& args) {
    auto directory = text_arg(args, "directory");
    // An absent directory compares unequal to both names and falls through to the refusal, with an
    // empty name in its text.
    if (directory == "AppData") return CommandOutcome::ok(core::app_data_dir().string());
    if (directory == "AppLog") return CommandOutcome::ok(core::app_log_dir().string());
    return CommandOutcome::reject("unknown directory " + directory.value_or(""));
}

bool valid_label(std::string_view label) { return !label.empty() && valid_event_name(label); }

CommandOutcome create_webview_window(ShellApp& app, ShellWindow&, const Json& args) {
    // Everything is read from args.options; a non-object args or absent options gives an empty
    // object, whose missing label is then refused.
    const Json options = args.is_object() ? args.value("options", Json::object()) : Json::object();
    auto label = text_arg(options, "label");
    if (!label || !valid_label(*label)) return missing("label");
    // Labels are unique, so a second window with an existing label is refused.
    if (app.find(*label) != nullptr)
        return CommandOutcome::reject("a webview with label `" + *label + "` already exists");
    const std::string url = text_arg(options, "url").value_or("index.html");
    // Only pages of the embedded UI: a relative path or an address of the app's own origin.
    const bool relative = url.find("://") == std::string::npos && !url.starts_with("//") && url.find(':') == std::string::npos;
    if (!relative && !is_app_url(url)) return CommandOutcome::reject("url not allowed: " + url);

    // A new window starts from the main window's configuration when that window exists, else from
    // defaults, and then takes the options below.
    app::WindowConfig config = app.find("main") != nullptr ? app.find("main")->config : app::WindowConfig{};
    config.label = *label;
    // A leading slash is stripped from a relative path, so "/settings.html" becomes
    // "settings.html"; an app address is kept whole.
    config.url = relative && url.starts_with('/') ? url.substr(1) : url;
    config.title = text_arg(options, "title").value_or(app.context().product_name);
    auto number = [&](std::string_view key, int fallback) {
        auto it = options.find(key);
        // Any JSON number is truncated toward zero, so 1024.7 becomes 1024; a non-number keeps the
        // fallback.
        return it != options.end() && it->is_number() ? static_cast<int>(it->get<double>()) : fallback;
    };
    auto flag = [&](std::string_view key, bool fallback) {
        auto it = options.find(key);
        // Only a JSON boolean counts; a string "false" or the number 0 keeps the fallback.
        return it != options.end() && it->is_boolean() ? it->get<bool>() : fallback;
    };
    config.width = number("width", 800);
    config.height = number("height", 600);
    config.decorations = flag("decorations", true);
    config.transparent = flag("transparent", false);
    config.resizable = flag("resizable", true);
    config.maximizable = flag("maximizable", true);
    config.minimizable = flag("minimizable", true);
    config.visible = flag("visible", true);
    config.focus = flag("focus", true);
    if (app.create_window(config) == nullptr) return CommandOutcome::reject("the window could not be created");
    return CommandOutcome::ok();
}

CommandOutcome open_url(ShellApp&, ShellWindow&, const Json& args) {
    auto url = text_arg(args, "url");
    if (!url) return missing("url");
    // The address is passed as a single argument to the opener, and its failure message becomes
    // the rejection text.
    const std::string failure = open_with_system(*url);
    return failure.empty() ? CommandOutcome::ok() : CommandOutcome::reject(failure);
}

CommandOutcome process_exit(ShellApp& app, ShellWindow&, const Json& args) {
    const Json code = args.is_object() ? args.value("code", Json(0)) : Json(0);
    // Only an integer code is used; a missing, fractional or non-numeric code exits with 0.
    app.request_exit(code.is_number_integer() ? code.get<int>() : 0);
    return CommandOutcome::ok();
}

const std::vector<std::pair<std::string_view, Handler>>& operations() {
    // Built once on first use; call_plugin scans it in order, and the first matching name wins.
    static const std::vector<std::pair<std::string_view, Handler>> table{
        {"plugin:app|version", [](ShellApp& app, ShellWindow&, const Json&) { return CommandOutcome::ok(app.version()); }},
        {"plugin:app|name",
         [](ShellApp& app, ShellWindow&, const Json&) { return CommandOutcome::ok(app.context().product_name); }},
        {"plugin:app|identifier",
         [](ShellApp& app, ShellWindow&, const Json&) { return CommandOutcome::ok(app.context().identifier); }},
        {"plugin:event|listen", listen},
        {"plugin:event|unlisten", unlisten},
        {"plugin:event|emit", emit_all},
        {"plugin:event|emit_to", emit_to},
        {"plugin:log|log", log_record},
        {"plugin:opener|open_url", open_url},
        {"plugin:os|os_type", [](ShellApp&, ShellWindow&, const Json&) { return CommandOutcome::ok(os_info().type); }},
        {"plugin:os|version", [](ShellApp&, ShellWindow&, const Json&) { return CommandOutcome::ok(os_info().version); }},
        {"plugin:os|arch", [](ShellApp&, ShellWindow&, const Json&) { return CommandOutcome::ok(os_info().arch); }},
        {"plugin:os|family", [](ShellApp&, ShellWindow&, const Json&) { return CommandOutcome::ok(os_info().family); }},
        {"plugin:path|resolve_directory", resolve_directory},
        {"plugin:process|exit", process_exit},
        {"plugin:process|restart",
         [](ShellApp& app, ShellWindow&, const Json&) {
             app.request_restart();
             return CommandOutcome::ok();
         }},
        {"plugin:webview|create_webview_window", create_webview_window},
        {"plugin:webview|internal_toggle_devtools", on_window([](ShellApp& app, ShellWindow& w, const Json&) {
             app.toggle_devtools(w);
             return CommandOutcome::ok();
         })},
        {"plugin:window|show", on_window([](ShellApp&, ShellWindow& w, const Json&) {
             gtk_widget_show_all(w.window);
             return CommandOutcome::ok();
         })},
        {"plugin:window|set_focus", on_window([](ShellApp&, ShellWindow& w, const Json&) {
             gtk_window_present(gtk(w));
             return CommandOutcome::ok();
         })},
        {"plugin:window|minimize", on_window([](ShellApp&, ShellWindow& w, const Json&) {
             // A window configured as not minimizable is left as it is, yet the call still
             // succeeds.
             if (w.config.minimizable) gtk_window_iconify(gtk(w));
             return CommandOutcome::ok();
         })},
        {"plugin:window|close", on_window([](ShellApp& app, ShellWindow& w, const Json&) {
             // Only asks the app to close the window, unlike destroy below, which removes the
             // widget at once.
             app.request_close(w);
             return CommandOutcome::ok();
         })},
        {"plugin:window|destroy", on_window([](ShellApp&, ShellWindow& w, const Json&) {
             // The flag is set before the widget is destroyed, so anything that reads it during
             // destruction already sees it.
             w.closing_confirmed = true;
             gtk_widget_destroy(w.window);
             return CommandOutcome::ok();
         })},
        {"plugin:window|start_dragging", on_window([](ShellApp&, ShellWindow& w, const Json&) {
             const auto& press = w.last_press;
             // Button 0 means no press has been recorded for the window, so there is nothing to
             // drag from; otherwise the drag reuses the last press's button, position and time.
             if (press.button != 0)
                 gtk_window_begin_move_drag(gtk(w), static_cast<gint>(press.button), press.x_root, press.y_root,
                                            press.time);
             return CommandOutcome::ok();
         })},
        {"plugin:window|toggle_maximize", on_window([](ShellApp&, ShellWindow& w, const Json&) {
             // Unmaximizing is always allowed, while maximizing happens only when the
             // configuration permits it.
             if (gtk_window_is_maximized(gtk(w)))
                 gtk_window_unmaximize(gtk(w));
             else if (w.config.maximizable)
                 gtk_window_maximize(gtk(w));
             return CommandOutcome::ok();
         })},
        // Backdrop effects are a feature of other systems' compositors; here they change nothing.
        {"plugin:window|set_effects", [](ShellApp&, ShellWindow&, const Json&) { return CommandOutcome::ok(); }},
        {"plugin:window|is_visible", on_window([](ShellApp&, ShellWindow& w, const Json&) {
             return CommandOutcome::ok(static_cast<bool>(gtk_widget_is_visible(w.window)));
         })},
        {"plugin:window|is_focused", on_window([](ShellApp&, ShellWindow& w, const Json&) {
             return CommandOutcome::ok(static_cast<bool>(gtk_window_is_active(gtk(w))));
         })},
        {"plugin:window|is_minimized", on_window([](ShellApp&, ShellWindow& w, const Json&) {
             // Before the widget is realized there is no GdkWindow, and the window counts as not
             // minimized.
             GdkWindow* gdk = gtk_widget_get_window(w.window);
             const bool iconified = gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
             return CommandOutcome::ok(iconified);
         })},
        {"plugin:window|is_maximized", on_window([](ShellApp&, ShellWindow& w, const Json&) {
             return CommandOutcome::ok(static_cast<bool>(gtk_window_is_maximized(gtk(w))));
         })},
        {"plugin:window|title", on_window([](ShellApp&, ShellWindow& w, const Json&) {
             return CommandOutcome::ok(std::string(gtk_window_get_title(gtk(w))));
         })},
    };
    return table;
}

}  // namespace

// Same rule as the bridge's check: never empty, and only ASCII letters, digits and - / : _.
bool valid_event_name(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '/' || c == ':' || c == '_';
        if (!ok) return false;
    }
    return true;
}

std::optional<CommandOutcome> call_plugin(ShellApp& app, ShellWindow& caller, std::string_view operation,
                                          const Json& args) {
    // A linear scan by exact name; an unknown operation yields nullopt rather than a rejection.
    for (const auto& [name, handler] : operations())
        if (name == operation) return handler(app, caller, args);
    return std::nullopt;
}

}  // namespace quelmo::shell
