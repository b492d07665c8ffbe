#include "shell/shell_app.hpp"

#include "shell/main_thread.hpp"

namespace quelmo::shell {

ShellApp::ShellApp(const AppContext& context, const core::Dispatcher& dispatcher, bool automation)
    : context_(context),
      windows_(automation,
               WindowHooks{
                   .page_message = [this](ShellWindow& window, const std::string& text) {
                       bridge_.on_page_message(window, text);
                   },
                   .close_requested = [this](ShellWindow& window) { return ask_page_to_close(window); },
                   // The application lives as long as its main window.
                   .destroyed = [this](const std::string& label) {
                       if (label == "main") quit(0);
                   },
               }),
      bridge_(*this, dispatcher) {}

std::string ShellApp::emit(std::string_view wire_name, const std::string& payload_json) {
    return bridge_.emit(wire_name, payload_json);
}

bool ShellApp::open_devtools(std::string_view window_label) {
    if (!windows_.has_label(window_label)) return false;
    on_main_thread([self = shared_from_this(), label = std::string(window_label)] {
        if (ShellWindow* window = self->windows_.find(label)) self->windows_.show_devtools(*window);
    });
    return true;
}

void ShellApp::request_exit(int code) {
    on_main_thread([self = shared_from_this(), code] { self->quit(code); });
}

void ShellApp::request_restart() {
    restart_requested_ = true;
    quit(0);
}

bool ShellApp::ask_page_to_close(ShellWindow& window) {
    if (!window.has_listener(kCloseRequestedEvent)) return false;
    bridge_.deliver(window, kCloseRequestedEvent, "null");
    return true;
}

void ShellApp::request_close(ShellWindow& window) {
    if (!ask_page_to_close(window)) windows_.destroy(window);
}

void ShellApp::quit(int code) {
    if (!exit_code_) exit_code_ = code;
    if (quitting_) return;
    quitting_ = true;
    gtk_main_quit();
}

}  // namespace quelmo::shell
