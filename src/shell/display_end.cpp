#include "shell/display_end.hpp"

#include <gdk/gdk.h>
#include <glib-unix.h>

#include <cstdio>
#include <cstdlib>

#include "core/log.hpp"

#ifdef GDK_WINDOWING_X11
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#include <wayland-client.h>
#endif

namespace quelmo::shell {
namespace {

constexpr std::string_view kTarget = "quelmo_lib::shell";
constexpr int kExitCodeDisplayLost = 1;

// Set once on the main thread before the loop runs; read only there.
std::function<void()>& way_out() {
    static std::function<void()> value;
    return value;
}

[[noreturn]] void end_without_display(std::string_view display) {
    core::log::error(kTarget, "The connection to the {} display ended; halting and stopping", display);
    if (way_out()) way_out()();
    std::fflush(nullptr);
    std::_Exit(kExitCodeDisplayLost);
}

#ifdef GDK_WINDOWING_X11
// Xlib ends the process when this handler returns: it never does.
int on_x_io_error(Display*) { end_without_display("X"); }
#endif

#ifdef GDK_WINDOWING_WAYLAND
gboolean on_wayland_hang_up(gint, GIOCondition, gpointer) { end_without_display("Wayland"); }
#endif

}  // namespace

void watch_display_end(std::function<void()> on_end) {
    way_out() = std::move(on_end);
    GdkDisplay* display = gdk_display_get_default();
#ifdef GDK_WINDOWING_X11
    // GDK set its own handler while it opened the display, which ends the process at once.
    if (GDK_IS_X11_DISPLAY(display)) XSetIOErrorHandler(on_x_io_error);
#endif
#ifdef GDK_WINDOWING_WAYLAND
    if (GDK_IS_WAYLAND_DISPLAY(display)) {
        // GDK's event source ends the process when it sees the compositor hang up. A source of
        // higher priority on the same descriptor is dispatched first, and GLib checks no source
        // of lower priority in that round.
        const int fd = wl_display_get_fd(gdk_wayland_display_get_wl_display(display));
        g_unix_fd_add_full(G_PRIORITY_HIGH, fd, static_cast<GIOCondition>(G_IO_HUP | G_IO_ERR), on_wayland_hang_up,
                           nullptr, nullptr);
    }
#endif
}

}  // namespace quelmo::shell
