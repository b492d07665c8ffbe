// Window state and actions, on the calling window or the one named by "label".
#include "shell/plugins/plugin.hpp"
#include "shell/shell_app.hpp"

namespace quelmo::shell::plugins {
namespace {

using core::CommandOutcome;

GtkWindow* gtk(ShellWindow& window) { return GTK_WINDOW(window.window); }

// Starts a move drag from the last recorded press. With button 0, nothing happens and the call
// still succeeds.
CommandOutcome start_dragging(PluginCall&, ShellWindow& window) {
    const auto& press = window.last_press;
    if (press.button != 0)
        gtk_window_begin_move_drag(gtk(window), static_cast<gint>(press.button), press.x_root, press.y_root,
                                   press.time);
    return CommandOutcome::ok();
}

// Unmaximizing is always allowed. Maximizing happens only when the window's config permits it, and
// otherwise the call still succeeds without change.
CommandOutcome toggle_maximize(PluginCall&, ShellWindow& window) {
    if (gtk_window_is_maximized(gtk(window)))
        gtk_window_unmaximize(gtk(window));
    else if (window.config.maximizable)
        gtk_window_maximize(gtk(window));
    return CommandOutcome::ok();
}

// A window that is not yet realized has no GdkWindow and counts as not minimized.
CommandOutcome is_minimized(PluginCall&, ShellWindow& window) {
    GdkWindow* gdk = gtk_widget_get_window(window.window);
    return CommandOutcome::ok(gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0);
}

}  // namespace

std::vector<PluginOperation> window_operations() {
    return {
        {"plugin:window|show", kAppWindows, on_window([](PluginCall&, ShellWindow& w) {
             // show_all also shows every child widget, not just the top-level window.
             gtk_widget_show_all(w.window);
             return CommandOutcome::ok();
         })},
        {"plugin:window|set_focus", kAppWindows, on_window([](PluginCall&, ShellWindow& w) {
             gtk_window_present(gtk(w));
             return CommandOutcome::ok();
         })},
        {"plugin:window|minimize", kAppWindows, on_window([](PluginCall&, ShellWindow& w) {
             // A window that is not minimizable ignores the request, and the call still succeeds.
             if (w.config.minimizable) gtk_window_iconify(gtk(w));
             return CommandOutcome::ok();
         })},
        {"plugin:window|close", kAppWindows, on_window([](PluginCall& call, ShellWindow& w) {
             // Goes through the app's close request, unlike destroy below, which removes the
             // window at once.
             call.app.request_close(w);
             return CommandOutcome::ok();
         })},
        // Only the page that was asked to close knows that it kept its window open: the calling
        // page is judged, whatever window the call names.
        {"plugin:window|close_kept_open", kMainWindowOnly, answer_now([](PluginCall& call) {
             return call.app.close_kept_open(call.caller) ? CommandOutcome::ok()
                                                          : CommandOutcome::reject("NO_CLOSE_UNDER_WAY");
         })},
        {"plugin:window|destroy", kAppWindows, on_window([](PluginCall& call, ShellWindow& w) {
             call.app.windows().destroy(w);
             return CommandOutcome::ok();
         })},
        {"plugin:window|start_dragging", kAppWindows, on_window(start_dragging)},
        {"plugin:window|toggle_maximize", kAppWindows, on_window(toggle_maximize)},
        // Backdrop effects are a feature of other systems' compositors; here they change nothing.
        {"plugin:window|set_effects", kAppWindows, answer_now([](PluginCall&) { return CommandOutcome::ok(); })},
        {"plugin:window|is_visible", kAppWindows, on_window([](PluginCall&, ShellWindow& w) {
             // The cast turns GTK's integer gboolean into a JSON boolean.
             return CommandOutcome::ok(static_cast<bool>(gtk_widget_is_visible(w.window)));
         })},
        {"plugin:window|is_focused", kAppWindows, on_window([](PluginCall&, ShellWindow& w) {
             return CommandOutcome::ok(static_cast<bool>(gtk_window_is_active(gtk(w))));
         })},
        {"plugin:window|is_minimized", kAppWindows, on_window(is_minimized)},
        {"plugin:window|is_maximized", kAppWindows, on_window([](PluginCall&, ShellWindow& w) {
             return CommandOutcome::ok(static_cast<bool>(gtk_window_is_maximized(gtk(w))));
         })},
        {"plugin:window|title", kAppWindows, on_window([](PluginCall&, ShellWindow& w) {
             return CommandOutcome::ok(std::string(gtk_window_get_title(gtk(w))));
         })},
    };
}

}  // namespace quelmo::shell::plugins
