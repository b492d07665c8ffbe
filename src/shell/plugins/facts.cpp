// Read-only facts the page may ask for beyond the basics: the shell and package, the system,
// and the windows and web views (positions and sizes in physical pixels, as the page's own
// window reports them).
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdlib>

#include "shell/plugins/plugin.hpp"
#include "shell/shell_app.hpp"

namespace quelmo::shell::plugins {
namespace {

using core::CommandOutcome;
using core::Json;

GtkWindow* gtk(ShellWindow& window) { return GTK_WINDOW(window.window); }

// Multiplying logical GDK coordinates by the scale factor gives physical pixels. At scale 2, a
// point (100, 50) reports {"x":200,"y":100}.
Json point(int x, int y, int scale) { return {{"x", x * scale}, {"y", y * scale}}; }
Json size(int width, int height, int scale) { return {{"width", width * scale}, {"height", height * scale}}; }

// A null monitor becomes JSON null. The name is the monitor's model, or null when GDK has none.
// The geometry is scaled by that monitor's own factor, not by the calling window's.
Json monitor_json(GdkMonitor* monitor) {
    if (monitor == nullptr) return nullptr;
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    const char* model = gdk_monitor_get_model(monitor);
    return {{"name", model != nullptr ? Json(model) : Json(nullptr)},
            {"position", point(area.x, area.y, scale)},
            {"size", size(area.width, area.height, scale)},
            {"scaleFactor", scale}};
}

// Takes the first of LC_ALL, LC_MESSAGES and LANG that is set, not empty, and not "C" or "POSIX".
// It cuts the value at the first "." or "@" and turns underscores into hyphens, so
// "de_DE.UTF-8@euro" gives "de-DE". When none qualifies, the page receives null.
std::optional<std::string> locale() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value == nullptr || *value == '\0' || std::string_view(value) == "C" || std::string_view(value) == "POSIX")
            continue;
        std::string tag(value);
        tag = tag.substr(0, tag.find_first_of(".@"));
        for (auto& c : tag)
            if (c == '_') c = '-';
        return tag;
    }
    return std::nullopt;
}

CommandOutcome hostname(PluginCall&) {
    char name[256] = {};
    // The array is zero-filled and gethostname is given one byte less than its size, so the last
    // byte stays zero and the string ends even if the name is cut short.
    if (::gethostname(name, sizeof name - 1) != 0) return CommandOutcome::reject("the host name cannot be read");
    return CommandOutcome::ok(std::string(name));
}

template <class F>
std::function<void(PluginCall&)> window_fact(F fact) {
    // The wrapper passes the fact only the window that on_window hands it; its own outcome is
    // always ok with the fact as the value.
    return on_window([fact](PluginCall&, ShellWindow& window) { return CommandOutcome::ok(fact(window)); });
}

// Every per-window position and size below is scaled by this window-wide factor.
int scale_of(ShellWindow& window) { return gtk_widget_get_scale_factor(window.window); }

}  // namespace

std::vector<PluginOperation> facts_operations() {
    return {
        {"plugin:app|shell_version", kAppWindows, answer_now([](PluginCall&) {
             // Reports the WebKitGTK library's runtime version as "major.minor.micro".
             return CommandOutcome::ok(std::to_string(webkit_get_major_version()) + "." +
                                       std::to_string(webkit_get_minor_version()) + "." +
                                       std::to_string(webkit_get_micro_version()));
         })},
        {"plugin:app|bundle_type", kAppWindows, answer_now([](PluginCall&) {
             // "AppImage" is reported only when the APPIMAGE environment variable is set;
             // otherwise the answer is null.
             return CommandOutcome::ok(std::getenv("APPIMAGE") != nullptr ? Json("AppImage") : Json(nullptr));
         })},
        {"plugin:os|exe_extension", kAppWindows, answer_now([](PluginCall&) { return CommandOutcome::ok(""); })},
        {"plugin:os|platform", kAppWindows, answer_now([](PluginCall&) { return CommandOutcome::ok("linux"); })},
        {"plugin:os|hostname", kAppWindows, answer_now(hostname)},
        {"plugin:os|locale", kAppWindows, answer_now([](PluginCall&) {
             auto tag = locale();
             return CommandOutcome::ok(tag ? Json(*tag) : Json(nullptr));
         })},
        {"plugin:window|get_all_windows", kAppWindows, answer_now([](PluginCall& call) {
             Json labels = Json::array();
             // Labels come in the order that windows().all() holds them.
             for (const auto& window : call.app.windows().all()) labels.push_back(window->config.label);
             return CommandOutcome::ok(labels);
         })},
        {"plugin:window|theme", kAppWindows,
         window_fact([](ShellWindow& w) { return Json(w.config.theme == "dark" ? "dark" : "light"); })},
        {"plugin:window|scale_factor", kAppWindows, window_fact([](ShellWindow& w) { return Json(scale_of(w)); })},
        {"plugin:window|inner_position", kAppWindows, window_fact([](ShellWindow& w) {
             int x = 0, y = 0;
             // Origin of the window's GDK surface in screen coordinates; it stays (0, 0) while the
             // widget has no GdkWindow.
             if (GdkWindow* gdk = gtk_widget_get_window(w.window)) gdk_window_get_origin(gdk, &x, &y);
             return point(x, y, scale_of(w));
         })},
        {"plugin:window|outer_position", kAppWindows, window_fact([](ShellWindow& w) {
             int x = 0, y = 0;
             // Read from GTK's window position rather than the GDK origin used for the inner
             // position, so the two can differ.
             gtk_window_get_position(gtk(w), &x, &y);
             return point(x, y, scale_of(w));
         })},
        {"plugin:window|inner_size", kAppWindows, window_fact([](ShellWindow& w) {
             GtkAllocation area{};
             // Measures the web view's allocation, not the window's, giving the same numbers as
             // webview_size.
             gtk_widget_get_allocation(GTK_WIDGET(w.view), &area);
             return size(area.width, area.height, scale_of(w));
         })},
        {"plugin:window|outer_size", kAppWindows, window_fact([](ShellWindow& w) {
             int width = 0, height = 0;
             gtk_window_get_size(gtk(w), &width, &height);
             return size(width, height, scale_of(w));
         })},
        {"plugin:window|available_monitors", kAppWindows, window_fact([](ShellWindow& w) {
             Json all = Json::array();
             GdkDisplay* display = gtk_widget_get_display(w.window);
             // Monitors are listed by GDK index from 0 to n-1, and each entry is built by
             // monitor_json.
             for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
                 all.push_back(monitor_json(gdk_display_get_monitor(display, i)));
             return all;
         })},
        {"plugin:window|current_monitor", kAppWindows, window_fact([](ShellWindow& w) {
             GdkWindow* gdk = gtk_widget_get_window(w.window);
             // Answers null while the window has no GdkWindow, because GDK needs one to find a
             // monitor.
             return gdk != nullptr
                        ? monitor_json(gdk_display_get_monitor_at_window(gtk_widget_get_display(w.window), gdk))
                        : Json(nullptr);
         })},
        {"plugin:window|primary_monitor", kAppWindows, window_fact([](ShellWindow& w) {
             // If the display has no primary monitor, monitor_json turns the null into a JSON
             // null.
             return monitor_json(gdk_display_get_primary_monitor(gtk_widget_get_display(w.window)));
         })},
        {"plugin:window|monitor_from_point", kAppWindows, on_window([](PluginCall& call, ShellWindow& w) {
             const Json x = arg(call.args, "x");
             const Json y = arg(call.args, "y");
             // Both coordinates must be numbers, and either failure reports "x". The physical
             // point is divided by the window's scale to get logical coordinates, so (300, 200) at
             // scale 2 looks up (150, 100). The integer division truncates.
             if (!x.is_number() || !y.is_number()) return invalid_argument("x");
             const int scale = scale_of(w);
             return CommandOutcome::ok(monitor_json(gdk_display_get_monitor_at_point(
                 gtk_widget_get_display(w.window), saturated_int(x) / scale, saturated_int(y) / scale)));
         })},
        {"plugin:window|cursor_position", kAppWindows, window_fact([](ShellWindow& w) {
             int x = 0, y = 0;
             GdkDisplay* display = gtk_widget_get_display(w.window);
             if (GdkSeat* seat = gdk_display_get_default_seat(display))
                 gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
             return point(x, y, scale_of(w));
         })},
        {"plugin:window|is_fullscreen", kAppWindows, window_fact([](ShellWindow& w) {
             GdkWindow* gdk = gtk_widget_get_window(w.window);
             // Read from GDK's state bits, so a window without a GdkWindow reports false.
             return Json(gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) != 0);
         })},
        {"plugin:window|is_resizable", kAppWindows,
         window_fact([](ShellWindow& w) { return Json(static_cast<bool>(gtk_window_get_resizable(gtk(w)))); })},
        {"plugin:window|is_maximizable", kAppWindows,
         window_fact([](ShellWindow& w) { return Json(w.config.maximizable); })},
        {"plugin:window|is_minimizable", kAppWindows,
         window_fact([](ShellWindow& w) { return Json(w.config.minimizable); })},
        {"plugin:window|is_closable", kAppWindows,
         window_fact([](ShellWindow& w) { return Json(static_cast<bool>(gtk_window_get_deletable(gtk(w)))); })},
        {"plugin:window|is_decorated", kAppWindows,
         window_fact([](ShellWindow& w) { return Json(static_cast<bool>(gtk_window_get_decorated(gtk(w)))); })},
        {"plugin:window|is_enabled", kAppWindows,
         window_fact([](ShellWindow& w) { return Json(static_cast<bool>(gtk_widget_get_sensitive(w.window))); })},
        {"plugin:window|is_always_on_top", kAppWindows, window_fact([](ShellWindow& w) {
             GdkWindow* gdk = gtk_widget_get_window(w.window);
             // Uses the same state check as is_fullscreen, testing the "above" bit instead.
             return Json(gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ABOVE) != 0);
         })},
        {"plugin:window|set_closable", kAppWindows, on_window([](PluginCall& call, ShellWindow& w) {
             const Json value = arg(call.args, "value");
             // Only a JSON boolean is accepted; "true" as a string or 1 is refused.
             if (!value.is_boolean()) return invalid_argument("value");
             gtk_window_set_deletable(gtk(w), value.get<bool>());
             return CommandOutcome::ok();
         })},
        {"plugin:webview|get_all_webviews", kAppWindows, answer_now([](PluginCall& call) {
             Json views = Json::array();
             for (const auto& window : call.app.windows().all())
                 views.push_back({{"label", window->config.label}, {"windowLabel", window->config.label}});
             return CommandOutcome::ok(views);
         })},
        {"plugin:webview|webview_position", kAppWindows, window_fact([](ShellWindow& w) {
             int x = 0, y = 0;
             // Offset of the web view's top-left corner inside the toplevel window, found by
             // translating the view's point (0, 0) into window coordinates.
             gtk_widget_translate_coordinates(GTK_WIDGET(w.view), w.window, 0, 0, &x, &y);
             return point(x, y, scale_of(w));
         })},
        {"plugin:webview|webview_size", kAppWindows, window_fact([](ShellWindow& w) {
             GtkAllocation area{};
             gtk_widget_get_allocation(GTK_WIDGET(w.view), &area);
             // These numbers are the same ones inner_size reports.
             return size(area.width, area.height, scale_of(w));
         })},
    };
}

}  // namespace quelmo::shell::plugins
