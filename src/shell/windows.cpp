/*
 * Builds and tracks the shell's windows: each one is a GTK toplevel made from its configuration,
 * holding a web view that shares one web context with the others and carries an injected page
 * script and a message handler. Every signal of a window goes through a heap `WindowSignals` that
 * looks the window up by id on each call and forwards to the matching member of `hooks_`.
 * `Windows` owns each `ShellWindow` in `windows_` and copies its label into `labels_` under a
 * mutex, so `has_label` can be asked from another thread. A window leaves through its GTK
 * "destroy" signal, which forgets it and then reports its id and label.
 */
#include "shell/windows.hpp"

#include <gdk/gdkx.h>

#include <algorithm>

#include "core/log.hpp"
#include "core/panic.hpp"
#include "shell/callbacks.hpp"
#include "shell/navigation.hpp"
#include "shell/origin.hpp"
#include "shell/os_info.hpp"
#include "shell/page_script.hpp"
#include "shell/scheme.hpp"

namespace quelmo::shell {

// The signal handlers of one window. They find the window by id, since a signal may still
// arrive while the window is being taken apart.
struct WindowSignals {
    Windows* windows;
    std::uint64_t id;

    // Null once `forget` has removed this id, which is why every handler checks the result before
    // using it.
    ShellWindow* window() const { return windows->find(id); }

    // Each connection gets its own `WindowSignals`, freed by the closure's destroy notify when the
    // handler is disconnected or its instance is finalised.
    static void connect(gpointer instance, const char* signal, GCallback handler, Windows* windows, std::uint64_t id) {
        g_signal_connect_data(
            instance, signal, handler, new WindowSignals{windows, id},
            [](gpointer data, GClosure*) { delete static_cast<WindowSignals*>(data); }, static_cast<GConnectFlags>(0));
    }

    static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
        guarded([&] {
            auto* self = static_cast<WindowSignals*>(data);
            ShellWindow* window = self->window();
            JSCValue* value = webkit_javascript_result_get_js_value(result);
            // Only string messages are passed on; the text is copied into a std::string so the
            // GLib buffer can be freed at once.
            if (window == nullptr || !jsc_value_is_string(value)) return;
            gchar* text = jsc_value_to_string(value);
            const std::string message = text;
            g_free(text);
            self->windows->hooks_.page_message(*window, message);
        });
    }

    // Coordinates are truncated to whole pixels. Returning FALSE lets the press carry on to the
    // web view.
    static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
        return guarded([&] {
            if (ShellWindow* window = static_cast<WindowSignals*>(data)->window())
                window->last_press = {event->button, static_cast<gint>(event->x_root), static_cast<gint>(event->y_root),
                                      event->time};
            return FALSE;
        });
    }

    // Only the commit of a new page matters here; the other load stages are ignored.
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        guarded([&] {
            ShellWindow* window = static_cast<WindowSignals*>(data)->window();
            if (window == nullptr || event != WEBKIT_LOAD_COMMITTED) return;
            // A new page: no listeners yet, and no answer to the old page's requests.
            window->listeners.clear();
            // After a reload the count goes from, say, 3 to 4, so requests from page 3 can be told
            // apart from page 4's, whose ids start at 1 again.
            ++window->page;
            // `page_committed` may be empty, so it is tested before the call.
            if (const auto& committed = static_cast<WindowSignals*>(data)->windows->hooks_.page_committed)
                committed(*window);
        });
    }

    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
        guarded([&] {
            auto* self = static_cast<WindowSignals*>(data);
            if (ShellWindow* window = self->window()) self->windows->hooks_.page_lost(*window, reason);
        });
    }

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
        return guarded([&] {
            auto* self = static_cast<WindowSignals*>(data);
            ShellWindow* window = self->window();
            // Returning FALSE lets GTK go on to destroy the window; TRUE stops that, leaving the
            // close to the page.
            if (window == nullptr || window->closing_confirmed) return FALSE;
            return self->windows->hooks_.close_requested(*window) ? TRUE : FALSE;
        });
    }

    static void on_destroy(GtkWidget*, gpointer data) {
        guarded([&] {
            auto* self = static_cast<WindowSignals*>(data);
            ShellWindow* window = self->window();
            if (window == nullptr) return;
            // The label is copied first because `forget` erases the owning pointer and frees the
            // window.
            const std::string label = window->config.label;
            self->windows->forget(self->id);
            self->windows->hooks_.destroyed(self->id, label);
        });
    }
};

namespace {

WebKitWebView* create_view(WebKitWebContext* context, const WindowConfig& config, bool automation) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const OsInfo os = os_info();
    // Level 2 when debug logging is on, else 3; the value goes to the page script.
    const int log_level = core::log::enabled(core::log::Level::Debug) ? 2 : 3;
    const std::string script = page_script({config.label, os.type, os.version, log_level});
    const std::string allow = std::string(kOriginPrefix) + "*";
    // A null-terminated allow list: the script is injected only into top frames whose URL starts
    // with the app origin prefix.
    const gchar* allow_list[] = {allow.c_str(), nullptr};
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
    // Registering this name is what makes the "script-message-received::" signal connected in
    // `create` fire for it.
    webkit_user_content_manager_register_script_message_handler(content, std::string(kIpcHandlerName).c_str());

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_user_agent(settings, config.user_agent.c_str());
    webkit_settings_set_enable_javascript(settings, TRUE);
    // Software rendering: under software GL it takes far less memory and processor time for
    // animated pages, with no slower first paint, and it leaves the GPU to the VR game.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                              content, "settings", settings, "is-controlled-by-automation",
                                              automation ? TRUE : FALSE, nullptr));
    // The view keeps its own references to the settings and content manager, so these are dropped.
    g_object_unref(settings);
    g_object_unref(content);
    return view;
}

// The frame's theme variant is a property of the X window. GTK writes its own choice (the
// process-wide preference) when it realises the window, so ours goes on when it is mapped.
void apply_theme_variant(GtkWidget* window, gpointer) {
    guarded([&] {
        GdkWindow* gdk = gtk_widget_get_window(window);
        if (gdk != nullptr && GDK_IS_X11_WINDOW(gdk)) gdk_x11_window_set_theme_variant(gdk, const_cast<char*>("dark"));
    });
}

// Minimum-size hints are set only when either minimum is above zero. A transparent window takes
// the screen's RGBA visual when there is one and is app-paintable, so GTK does not paint its
// background.
GtkWidget* create_gtk_window(const WindowConfig& config, GtkWindow* parent) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
    gtk_window_set_decorated(GTK_WINDOW(window), config.decorations);
    gtk_window_set_resizable(GTK_WINDOW(window), config.resizable);
    gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
    if (config.min_width > 0 || config.min_height > 0) {
        GdkGeometry hints{};
        hints.min_width = config.min_width;
        hints.min_height = config.min_height;
        gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (config.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    if (parent != nullptr) {
        // An owned window stays above its owner and goes with it.
        gtk_window_set_transient_for(GTK_WINDOW(window), parent);
        gtk_window_set_destroy_with_parent(GTK_WINDOW(window), TRUE);
    }
    // Connected after the default handler so the variant is written once GTK has written its own.
    if (config.theme == "dark") g_signal_connect_after(window, "map", G_CALLBACK(apply_theme_variant), nullptr);
    if (config.transparent) {
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window)))
            gtk_widget_set_visual(window, visual);
        gtk_widget_set_app_paintable(window, TRUE);
    }
    return window;
}

}  // namespace

// One web context serves every window and has the app origin registered on it.
Windows::Windows(bool automation, WindowHooks hooks) : automation_(automation), hooks_(std::move(hooks)) {
    web_context_ = webkit_web_context_new();
    serve_app_origin(web_context_);
    if (automation_) {
        webkit_web_context_set_automation_allowed(web_context_, TRUE);
        g_signal_connect(web_context_, "automation-started",
                         G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
                             // When the WebDriver session asks for a new view, the main window's
                             // view is handed over instead; with no main window the program
                             // panics.
                             g_signal_connect(session, "create-web-view",
                                              G_CALLBACK(+[](WebKitAutomationSession*, gpointer windows) {
                                                  return guarded([&] {
                                                      ShellWindow* main = static_cast<Windows*>(windows)->find("main");
                                                      if (main == nullptr) core::panic("no main window");
                                                      return main->view;
                                                  });
                                              }),
                                              data);
                         }),
                         this);
    }
}

Windows::~Windows() = default;

// Linear search over the open windows; main thread only, without the label lock.
ShellWindow* Windows::find(std::string_view label) {
    for (auto& window : windows_)
        if (window->config.label == label) return window.get();
    return nullptr;
}

ShellWindow* Windows::find(std::uint64_t id) {
    for (auto& window : windows_)
        if (window->id == id) return window.get();
    return nullptr;
}

// Reads the label copy under its lock rather than `windows_`, which belongs to the main thread.
bool Windows::has_label(std::string_view label) const {
    std::lock_guard lock(labels_mutex_);
    return std::find(labels_.begin(), labels_.end(), label) != labels_.end();
}

ShellWindow* Windows::create(const WindowConfig& config) {
    // A taken label is refused before anything is made. A missing parent is refused before any GTK
    // object exists, so there is nothing to clean up, though an id has already been used up by
    // then.
    if (find(config.label) != nullptr) return nullptr;
    auto owned = std::make_unique<ShellWindow>();
    ShellWindow* window = owned.get();
    window->id = next_id_++;
    window->config = config;
    ShellWindow* parent = config.parent.empty() ? nullptr : find(config.parent);
    if (!config.parent.empty() && parent == nullptr) return nullptr;
    window->window = create_gtk_window(config, parent != nullptr ? GTK_WINDOW(parent->window) : nullptr);
    window->view = create_view(web_context_, config, automation_);
    const GdkRGBA clear{0, 0, 0, 0};
    // With a clear background the view lets the RGBA window show through.
    if (config.transparent) webkit_web_view_set_background_color(window->view, &clear);
    // A fixed window keeps its size through the view's request; a resizable one may shrink to
    // its minimum.
    if (config.resizable)
        gtk_widget_set_size_request(GTK_WIDGET(window->view), std::max(config.min_width, 1),
                                    std::max(config.min_height, 1));
    else
        gtk_widget_set_size_request(GTK_WIDGET(window->view), config.width, config.height);
    gtk_container_add(GTK_CONTAINER(window->window), GTK_WIDGET(window->view));

    const std::string message_signal = "script-message-received::" + std::string(kIpcHandlerName);
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(window->view);
    WindowSignals::connect(content, message_signal.c_str(), G_CALLBACK(WindowSignals::on_script_message), this,
                           window->id);
    WindowSignals::connect(window->view, "button-press-event", G_CALLBACK(WindowSignals::on_button_press), this,
                           window->id);
    WindowSignals::connect(window->view, "load-changed", G_CALLBACK(WindowSignals::on_load_changed), this, window->id);
    WindowSignals::connect(window->view, "web-process-terminated", G_CALLBACK(WindowSignals::on_web_process_terminated),
                           this, window->id);
    WindowSignals::connect(window->window, "delete-event", G_CALLBACK(WindowSignals::on_delete), this, window->id);
    WindowSignals::connect(window->window, "destroy", G_CALLBACK(WindowSignals::on_destroy), this, window->id);
    keep_to_app_origin(window->view);

    // The window is registered before its page is loaded and before it is shown, so handlers
    // firing from then on find it by id.
    windows_.push_back(std::move(owned));
    {
        std::lock_guard lock(labels_mutex_);
        labels_.push_back(config.label);
    }
    // A URL that is not already an app URL is taken as relative to the app origin and gets
    // `kOriginPrefix` in front.
    const std::string url = is_app_url(config.url) ? config.url : std::string(kOriginPrefix) + config.url;
    webkit_web_view_load_uri(window->view, url.c_str());
    if (config.visible) gtk_widget_show_all(window->window);
    // Focus is given only to a window that is also shown.
    if (config.visible && config.focus) gtk_window_present(GTK_WINDOW(window->window));
    return window;
}

// The flag makes `on_delete` let any later delete-event through without asking the page.
// Destroying the widget emits "destroy", whose handler forgets the window and reports it.
void Windows::destroy(ShellWindow& window) {
    window.closing_confirmed = true;
    gtk_widget_destroy(window.window);
}

void Windows::reload(ShellWindow& window) { webkit_web_view_reload(window.view); }

// An unknown id is ignored. Erasing the entry frees the `ShellWindow`, so the label is copied out
// first to remove it from `labels_` under the lock.
void Windows::forget(std::uint64_t id) {
    auto it = std::find_if(windows_.begin(), windows_.end(), [&](auto& w) { return w->id == id; });
    if (it == windows_.end()) return;
    const std::string label = (*it)->config.label;
    windows_.erase(it);
    std::lock_guard lock(labels_mutex_);
    labels_.erase(std::remove(labels_.begin(), labels_.end(), label), labels_.end());
}

void Windows::show_devtools(ShellWindow& window) {
    // Developer extras are switched on first, since the inspector is tied to that setting.
    webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(window.view), TRUE);
    webkit_web_inspector_show(webkit_web_view_get_inspector(window.view));
}

void Windows::toggle_devtools(ShellWindow& window) {
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(window.view);
    // The inspector has a web view of its own only while it is open, so that view tells whether to
    // close or show it.
    if (webkit_web_inspector_get_web_view(inspector) != nullptr) {
        webkit_web_inspector_close(inspector);
        return;
    }
    show_devtools(window);
}

}  // namespace quelmo::shell
