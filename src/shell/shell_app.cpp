#include "shell/shell_app.hpp"

#include "core/json_forms.hpp"
#include "core/log.hpp"
#include "core/way_out.hpp"
#include "shell/main_thread.hpp"
#include "shell/plugins/operation.hpp"

namespace quelmo::shell {
namespace {

constexpr std::string_view kTarget = "quelmo_lib::shell";
// The window whose page steers the belts; the application lives as long as it does.
constexpr std::string_view kMainLabel = "main";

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
                           if (label == kMainLabel) quit(0);
                       },
                   .page_lost = [this](ShellWindow& window,
                                       WebKitWebProcessTerminationReason reason) { on_page_lost(window, reason); },
                   .page_committed = [this](ShellWindow& window) { on_page_committed(window); },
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
    // From this moment, not from the loop's end: requests the page still sends meanwhile move
    // no belt.
    core::begin_way_out(core::WayOut::Exit);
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

// A close request of the main window is a way out from its first moment: the page's quit tasks
// may take seconds, and whatever the page still takes meanwhile (a stream of speeds from the
// game, say) must not move the belt again. The devices halt here too, whatever the page does.
bool ShellApp::ask_page_to_close(ShellWindow& window) {
    if (!window.has_listener(kCloseRequestedEvent)) return false;
    if (window.config.label == kMainLabel) {
        main_page_holds_.close_requested(window.page);
        if (halt_devices_) core::spawn(halt_devices_());
    }
    bridge_.deliver(window, kCloseRequestedEvent, "null");
    return true;
}

bool ShellApp::close_kept_open(const ShellWindow& caller) {
    if (caller.config.label != kMainLabel || !main_page_holds_.close_kept_open(caller.page)) {
        core::log::debug(kTarget,
                         "Refused the end of a close from the page of window {}: no close of that page is under way",
                         core::debug_str(caller.config.label));
        return false;
    }
    core::log::debug(kTarget, "The main window was kept open; belts may be started again");
    return true;
}

void ShellApp::on_page_lost(ShellWindow& window, WebKitWebProcessTerminationReason reason) {
    core::log::error(kTarget,
                     "The page of window {} ended with its web process ({}); halting the devices and loading it again",
                     core::debug_str(window.config.label), ending(reason));
    // Until the page is there again; the new page starts with every target at 0.
    if (window.config.label == kMainLabel) main_page_holds_.page_lost();
    core::spawn(halt_then_reload(shared_from_this(), halt_devices_, window.id));
}

void ShellApp::on_page_committed(ShellWindow& window) {
    if (window.config.label == kMainLabel) main_page_holds_.page_committed(window.page);
}

void ShellApp::request_close(ShellWindow& window) {
    if (!ask_page_to_close(window)) windows_.destroy(window);
}

void ShellApp::quit(int code) {
    core::begin_way_out(core::WayOut::Exit);
    if (!exit_code_) exit_code_ = code;
    if (quitting_) return;
    quitting_ = true;
    gtk_main_quit();
}

}  // namespace quelmo::shell
