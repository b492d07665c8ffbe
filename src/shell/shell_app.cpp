#include "shell/shell_app.hpp"

#include "core/json_forms.hpp"
#include "core/log.hpp"
#include "shell/main_thread.hpp"
#include "shell/plugins/operation.hpp"

namespace quelmo::shell {
namespace {

constexpr std::string_view kTarget = "quelmo_lib::shell";

std::string_view ending(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
        case WEBKIT_WEB_PROCESS_CRASHED: return "it crashed";
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "it exceeded its memory limit";
        case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "it was ended";
    }
    return "unknown reason";
}

// The UI's control loop went with its page: the devices are made safe first, then the page
// loads again and takes over.
core::Task<void> halt_then_reload(std::shared_ptr<ShellApp> app, std::function<core::Task<void>()> halt,
                                  std::uint64_t window_id) {
    if (halt) {
        auto halting = halt();
        co_await std::move(halting);
    }
    on_main_thread([app, window_id] {
        if (ShellWindow* window = app->windows().find(window_id)) app->windows().reload(*window);
    });
}

}  // namespace

ShellApp::ShellApp(const AppContext& context, const core::Dispatcher& dispatcher, bool automation,
                   std::function<core::Task<void>()> halt_devices)
    : context_(context),
      windows_(automation,
               WindowHooks{
                   .page_message = [this](ShellWindow& window,
                                          const std::string& text) { bridge_.on_page_message(window, text); },
                   .close_requested = [this](ShellWindow& window) { return ask_page_to_close(window); },
                   // The application lives as long as its main window.
                   .destroyed =
                       [this](std::uint64_t id, const std::string& label) {
                           // What the window's pages opened (requests, connections) ends with it.
                           plugins::window_closed(id);
                           if (label == "main") quit(0);
                       },
                   .page_lost = [this](ShellWindow& window,
                                       WebKitWebProcessTerminationReason reason) { on_page_lost(window, reason); },
               }),
      bridge_(*this, dispatcher),
      halt_devices_(std::move(halt_devices)) {}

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

void ShellApp::request_relaunch(std::filesystem::path program) {
    relaunch_program_ = std::move(program);
    request_restart();
}

bool ShellApp::ask_page_to_close(ShellWindow& window) {
    if (!window.has_listener(kCloseRequestedEvent)) return false;
    bridge_.deliver(window, kCloseRequestedEvent, "null");
    return true;
}

void ShellApp::on_page_lost(ShellWindow& window, WebKitWebProcessTerminationReason reason) {
    core::log::error(kTarget,
                     "The page of window {} ended with its web process ({}); halting the devices and loading it again",
                     core::debug_str(window.config.label), ending(reason));
    core::spawn(halt_then_reload(shared_from_this(), halt_devices_, window.id));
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
