#include "shell/shell.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdlib>

#include "core/json_forms.hpp"
#include "core/log.hpp"
#include "core/panic.hpp"
#include "core/way_out.hpp"
#include "shell/callbacks.hpp"
#include "shell/display_end.hpp"
#include "shell/embedded_files.hpp"
#include "shell/shell_app.hpp"
#include "shell/single_instance.hpp"

namespace quelmo::shell {
namespace {

constexpr std::string_view kTarget = "quelmo_lib::shell";
constexpr int kDefaultIconSize = 32;

// WebKitWebDriver starts the program with the address of its inspector server in the
// environment; only then may WebKit automation drive the windows.
bool started_by_webdriver() { return std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr; }

// The application icon of the embedded UI, at the size windows show.
void set_default_icon() {
    for (const auto& file : embedded_files()) {
        if (file.path != "/assets/icon.png") continue;
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
        gdk_pixbuf_loader_set_size(loader, kDefaultIconSize, kDefaultIconSize);
        if (gdk_pixbuf_loader_write(loader, file.bytes.data(), file.bytes.size(), nullptr) &&
            gdk_pixbuf_loader_close(loader, nullptr)) {
            if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_default_icon(icon);
        }
        g_object_unref(loader);
    }
}

// The running application, for the termination signals; main thread only.
ShellApp* g_running_app = nullptr;
bool g_exit_requested = false;

gboolean on_termination_signal(gpointer) {
    core::begin_way_out(core::WayOut::Exit);
    guarded([] {
        if (g_running_app != nullptr)
            g_running_app->request_exit(0);
        else
            g_exit_requested = true;
    });
    return G_SOURCE_CONTINUE;
}

}  // namespace

void catch_termination_signals() {
    // GLib's handler only wakes the loop, which then runs ours: no thread blocks the signals,
    // and no thread's default action can end the process.
    // SIGHUP: the terminal that started the program was closed, or its ssh link dropped.
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) g_unix_signal_add(signal, on_termination_signal, nullptr);
}

ShellEnd run_shell(const ShellSetup& setup) {
    auto instance = SingleInstance::acquire(setup.context.identifier, setup.args);
    if (!instance) return {0, true};
    if (!gtk_init_check(nullptr, nullptr)) core::panic("the shell cannot be built: no display");
    watch_display_end(setup.shut_down);

    auto app = std::make_shared<ShellApp>(setup.context, setup.dispatcher, started_by_webdriver(), setup.halt_devices);
    g_running_app = app.get();
    if (g_exit_requested) app->request_exit(0);
    core::log::set_ui_output([app](const std::string& line, int level) {
        app->emit("log://log", core::json_text(core::Json{{"message", line}, {"level", level}}));
    });
    instance->listen([app](std::vector<std::string>, std::string) {
        // The later start's arguments and folder change nothing: it only brings this one forward.
        ShellWindow* main = app->windows().find("main");
        if (main == nullptr) core::panic("no main window");
        core::log::debug(kTarget, "a second start handed over; focusing the main window");
        gtk_window_present(GTK_WINDOW(main->window));
    });
    set_default_icon();
    if (app->windows().create(setup.context.main_window) == nullptr) core::panic("no main window");

    auto on_ready = setup.on_ready;
    auto* ready = new std::function<void()>([on_ready, app] { on_ready(app); });
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            guarded(*static_cast<std::function<void()>*>(data));
            return G_SOURCE_REMOVE;
        },
        ready, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });

    gtk_main();
    core::log::set_ui_output({});
    g_running_app = nullptr;
    std::optional<std::string> program;
    if (app->relaunch_program()) program = app->relaunch_program()->string();
    return {app->exit_code(), false, app->restart_requested(), program};
}

}  // namespace quelmo::shell
