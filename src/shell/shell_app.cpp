#include "shell/shell_app.hpp"

#include <algorithm>

#include "core/json_forms.hpp"
#include "core/log.hpp"
#include "core/panic.hpp"
#include "shell/assets.hpp"
#include "shell/grants.hpp"
#include "shell/main_thread.hpp"
#include "shell/opener.hpp"
#include "shell/origin.hpp"
#include "shell/os_info.hpp"
#include "shell/page_script.hpp"
#include "shell/plugins.hpp"

namespace quelmo::shell {
namespace {

constexpr std::string_view kTarget = "quelmo_lib::shell";

struct SignalData {
    ShellApp* app;
    std::uint64_t window_id;
};

void serve_embedded(WebKitURISchemeRequest* request, gpointer) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::optional<AssetResponse> asset;
    if (uri != nullptr && is_app_url(uri)) asset = resolve_asset(path != nullptr ? path : "/", embedded_files());
    if (!asset) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const auto bytes = asset->file->bytes;
    GInputStream* stream = g_memory_input_stream_new_from_data(bytes.data(), static_cast<gssize>(bytes.size()), nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes.size()));
    webkit_uri_scheme_response_set_content_type(response, std::string(asset->content_type).c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

// Pages of other origins never load: not as navigation, not in a frame, not in a new window.
// A link the user clicked to a web or mail address opens in the system's program instead.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string address = uri != nullptr ? uri : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && (is_app_url(address) || address == "about:blank"))
        return FALSE;
    webkit_policy_decision_ignore(decision);
    if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
        webkit_navigation_action_is_user_gesture(action) && opener_url_allowed(address)) {
        open_with_system(address);
    } else if (!is_app_url(address)) {
        core::log::warn(kTarget, "refused navigation to {}", core::debug_str(address));
    }
    return TRUE;
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* signal = static_cast<SignalData*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    gchar* text = jsc_value_to_string(value);
    signal->app->on_page_message(signal->window_id, text);
    g_free(text);
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* window = static_cast<ShellWindow*>(data);
    window->last_press = {event->button, static_cast<gint>(event->x_root), static_cast<gint>(event->y_root),
                          event->time};
    return FALSE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    // A new page starts without listeners.
    if (event == WEBKIT_LOAD_COMMITTED) static_cast<ShellWindow*>(data)->listeners.clear();
}

}  // namespace

ShellApp::ShellApp(const app::AppContext& context, const core::Dispatcher& dispatcher, bool automation)
    : context_(context), dispatcher_(dispatcher), automation_(automation) {
    web_context_ = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(web_context_, std::string(kScheme).c_str(), serve_embedded, nullptr,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kScheme).c_str());
    if (automation_) {
        webkit_web_context_set_automation_allowed(web_context_, TRUE);
        g_signal_connect(web_context_, "automation-started",
                         G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
                             g_signal_connect(session, "create-web-view",
                                              G_CALLBACK(+[](WebKitAutomationSession*, gpointer app) {
                                                  return static_cast<ShellApp*>(app)->automation_view();
                                              }),
                                              data);
                         }),
                         this);
    }
}

ShellApp::~ShellApp() = default;

WebKitWebView* ShellApp::automation_view() {
    ShellWindow* main = find("main");
    if (main == nullptr) core::panic("no main window");
    return main->view;
}

ShellWindow* ShellApp::find(std::string_view label) {
    for (auto& window : windows_)
        if (window->config.label == label) return window.get();
    return nullptr;
}

ShellWindow* ShellApp::find_by_id(std::uint64_t id) {
    for (auto& window : windows_)
        if (window->id == id) return window.get();
    return nullptr;
}

ShellWindow* ShellApp::create_window(const app::WindowConfig& config) {
    if (find(config.label) != nullptr) return nullptr;
    auto owned = std::make_unique<ShellWindow>();
    ShellWindow* window = owned.get();
    window->id = next_window_id_++;
    window->config = config;

    GtkWidget* gtk_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    window->window = gtk_window;
    gtk_window_set_title(GTK_WINDOW(gtk_window), config.title.c_str());
    gtk_window_set_decorated(GTK_WINDOW(gtk_window), config.decorations);
    gtk_window_set_resizable(GTK_WINDOW(gtk_window), config.resizable);
    gtk_window_set_default_size(GTK_WINDOW(gtk_window), config.width, config.height);
    if (config.transparent) {
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(gtk_window)))
            gtk_widget_set_visual(gtk_window, visual);
        gtk_widget_set_app_paintable(gtk_window, TRUE);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const OsInfo os = os_info();
    const std::string script = page_script({config.label, os.type, os.version});
    const std::string allow = std::string(kOriginPrefix) + "*";
    const gchar* allow_list[] = {allow.c_str(), nullptr};
    WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list,
                                                           nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
    auto* signal_data = new SignalData{this, window->id};
    const std::string signal_name = "script-message-received::" + std::string(kIpcHandlerName);
    g_signal_connect_data(content, signal_name.c_str(), G_CALLBACK(on_script_message), signal_data,
                          [](gpointer data, GClosure*) { delete static_cast<SignalData*>(data); },
                          static_cast<GConnectFlags>(0));
    webkit_user_content_manager_register_script_message_handler(content, std::string(kIpcHandlerName).c_str());

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_user_agent(settings, config.user_agent.c_str());
    webkit_settings_set_enable_javascript(settings, TRUE);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                              content, "settings", settings, "is-controlled-by-automation",
                                              automation_ ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    window->view = view;
    const GdkRGBA clear{0, 0, 0, 0};
    if (config.transparent) webkit_web_view_set_background_color(view, &clear);
    gtk_widget_set_size_request(GTK_WIDGET(view), config.width, config.height);
    gtk_container_add(GTK_CONTAINER(gtk_window), GTK_WIDGET(view));

    g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), window);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), window);
    g_signal_connect_data(
        gtk_window, "delete-event",
        G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
            auto* signal = static_cast<SignalData*>(data);
            ShellWindow* target = signal->app->find_by_id(signal->window_id);
            if (target == nullptr || target->closing_confirmed || !target->has_listener(kCloseRequestedEvent))
                return FALSE;
            signal->app->deliver(*target, kCloseRequestedEvent, "null");
            return TRUE;
        }),
        new SignalData{this, window->id}, [](gpointer data, GClosure*) { delete static_cast<SignalData*>(data); },
        static_cast<GConnectFlags>(0));
    g_signal_connect_data(
        gtk_window, "destroy",
        G_CALLBACK(+[](GtkWidget*, gpointer data) {
            auto* signal = static_cast<SignalData*>(data);
            signal->app->on_window_destroyed(signal->window_id);
        }),
        new SignalData{this, window->id}, [](gpointer data, GClosure*) { delete static_cast<SignalData*>(data); },
        static_cast<GConnectFlags>(0));

    windows_.push_back(std::move(owned));
    {
        std::lock_guard lock(labels_mutex_);
        labels_.push_back(config.label);
    }
    const std::string url = is_app_url(config.url) ? config.url : std::string(kOriginPrefix) + config.url;
    webkit_web_view_load_uri(view, url.c_str());
    if (config.visible) gtk_widget_show_all(gtk_window);
    if (config.visible && config.focus) gtk_window_present(GTK_WINDOW(gtk_window));
    return window;
}

void ShellApp::on_window_destroyed(std::uint64_t window_id) {
    auto it = std::find_if(windows_.begin(), windows_.end(), [&](auto& w) { return w->id == window_id; });
    if (it == windows_.end()) return;
    const std::string label = (*it)->config.label;
    g_signal_handlers_disconnect_by_data((*it)->view, it->get());
    windows_.erase(it);
    {
        std::lock_guard lock(labels_mutex_);
        labels_.erase(std::remove(labels_.begin(), labels_.end(), label), labels_.end());
    }
    // The application lives as long as its main window.
    if (label == "main") quit(0);
}

void ShellApp::quit(int code) {
    if (!exit_code_) exit_code_ = code;
    if (quitting_) return;
    quitting_ = true;
    gtk_main_quit();
}

void ShellApp::request_exit(int code) {
    on_main_thread([self = shared_from_this(), code] { self->quit(code); });
}

void ShellApp::request_restart() {
    restart_requested_ = true;
    quit(0);
}

std::string ShellApp::emit(std::string_view wire_name, const std::string& payload_json) {
    if (!valid_event_name(wire_name)) return "illegal event name " + core::debug_str(wire_name);
    on_main_thread([self = shared_from_this(), name = std::string(wire_name), payload = payload_json] {
        for (auto& window : self->windows_) self->deliver(*window, name, payload);
    });
    return {};
}

void ShellApp::deliver(ShellWindow& window, std::string_view name, const std::string& payload_json) {
    if (!window.has_listener(name)) return;
    // The name is a checked event name and the payload JSON text, so both are safe as script text.
    const std::string script = "window.__QUELMO_IPC__ && window.__QUELMO_IPC__.event(" +
                               core::json_text(core::Json(std::string(name))) + ", " + payload_json + ");";
    webkit_web_view_evaluate_javascript(window.view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
}

bool ShellApp::open_devtools(std::string_view window_label) {
    {
        std::lock_guard lock(labels_mutex_);
        if (std::find(labels_.begin(), labels_.end(), window_label) == labels_.end()) return false;
    }
    on_main_thread([self = shared_from_this(), label = std::string(window_label)] {
        if (ShellWindow* window = self->find(label)) {
            webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(window->view), TRUE);
            webkit_web_inspector_show(webkit_web_view_get_inspector(window->view));
        }
    });
    return true;
}

void ShellApp::toggle_devtools(ShellWindow& window) {
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(window.view);
    if (webkit_web_inspector_get_web_view(inspector) != nullptr) {
        webkit_web_inspector_close(inspector);
        return;
    }
    webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(window.view), TRUE);
    webkit_web_inspector_show(inspector);
}

void ShellApp::request_close(ShellWindow& window) {
    if (window.has_listener(kCloseRequestedEvent)) {
        deliver(window, kCloseRequestedEvent, "null");
        return;
    }
    gtk_widget_destroy(window.window);
}

void ShellApp::answer(std::uint64_t window_id, std::uint64_t request_id, bool resolved, const core::Json& value) {
    std::string json;
    try {
        json = core::json_text(value);
    } catch (const std::exception&) {
        resolved = false;
        json = core::json_text(core::Json("the answer could not be encoded as JSON"));
    }
    on_main_thread([self = shared_from_this(), window_id, request_id, resolved, json = std::move(json)] {
        ShellWindow* window = self->find_by_id(window_id);
        if (window == nullptr) return;  // the window is gone; nobody waits any more
        const std::string script = "window.__QUELMO_IPC__ && window.__QUELMO_IPC__.reply(" +
                                   std::to_string(request_id) + ", " + (resolved ? "true" : "false") + ", " + json +
                                   ");";
        webkit_web_view_evaluate_javascript(window->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
    });
}

void ShellApp::on_page_message(std::uint64_t window_id, const std::string& text) {
    ShellWindow* window = find_by_id(window_id);
    if (window == nullptr) return;
    // Only pages of the app's own origin are answered.
    const char* uri = webkit_web_view_get_uri(window->view);
    if (uri == nullptr || !is_app_url(uri)) {
        core::log::warn(kTarget, "refused a request from a page outside the app: {}",
                        core::debug_str(uri != nullptr ? uri : ""));
        return;
    }
    const core::Json request = core::Json::parse(text, nullptr, false);
    if (!request.is_object()) return;
    const auto id_it = request.find("id");
    if (id_it == request.end() || !id_it->is_number_unsigned()) return;
    const std::uint64_t request_id = id_it->get<std::uint64_t>();
    const auto cmd_it = request.find("cmd");
    if (cmd_it == request.end() || !cmd_it->is_string()) {
        answer(window_id, request_id, false, "invalid request: no command name");
        return;
    }
    const std::string command = cmd_it->get<std::string>();

    core::CommandPayload payload = core::Json::object();
    if (auto bytes = request.find("bytes"); bytes != request.end() && bytes->is_array()) {
        std::vector<std::uint8_t> buffer;
        for (const auto& byte : *bytes) {
            if (!byte.is_number_unsigned() || byte.get<std::uint64_t>() > 255) {
                answer(window_id, request_id, false, "invalid request: bytes out of range");
                return;
            }
            buffer.push_back(static_cast<std::uint8_t>(byte.get<std::uint64_t>()));
        }
        payload = std::move(buffer);
    } else if (auto json = request.find("payload"); json != request.end()) {
        payload = *json;
    }

    if (command.starts_with("plugin:")) {
        const core::Json& args = std::holds_alternative<core::Json>(payload) ? std::get<core::Json>(payload)
                                                                               : core::Json(nullptr);
        if (auto refusal = check_plugin_call(command, window->config.label, args)) {
            answer(window_id, request_id, false, *refusal);
            return;
        }
        std::optional<core::CommandOutcome> outcome = call_plugin(*this, *window, command, args);
        if (!outcome) outcome = core::CommandOutcome::reject(core::Dispatcher::not_found_text(command));
        answer(window_id, request_id, outcome->resolved, outcome->value);
        return;
    }
    auto self = shared_from_this();
    const bool started = dispatcher_.dispatch(
        command, std::move(payload), [self, window_id, request_id](bool resolved, const core::Json& value) {
            self->answer(window_id, request_id, resolved, value);
        });
    if (!started) answer(window_id, request_id, false, core::Dispatcher::not_found_text(command));
}

}  // namespace quelmo::shell
