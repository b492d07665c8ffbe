"""A bare WebKitGTK window that shows the same page as quelmo's main window, for comparison: the
same window (size, no frame, transparent), the same view settings, and the built UI served from
its folder under the same origin (quelmo://localhost/). No native side answers the page, so its
start-up ends on the panel that says it could not start; the page's code is loaded and run as far
as it goes without one. Prints "READY" once the page has loaded; runs until SIGTERM.

    /usr/bin/python3 bench/support/bare_webkit_window.py build/release/ui-dist
"""
import mimetypes
import signal
import sys
from pathlib import Path

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import Gdk, Gio, GLib, Gtk, WebKit2  # noqa: E402

FOLDER = Path(sys.argv[1]).resolve()


def serve(request):
    path = request.get_path().lstrip("/") or "index.html"
    file = (FOLDER / path).resolve()
    if FOLDER not in file.parents or not file.is_file():
        request.finish_error(GLib.Error.new_literal(Gio.io_error_quark(), "not found", Gio.IOErrorEnum.NOT_FOUND))
        return
    data = file.read_bytes()
    stream = Gio.MemoryInputStream.new_from_bytes(GLib.Bytes.new(data))
    request.finish(stream, len(data), mimetypes.guess_type(file.name)[0] or "application/octet-stream")


def main():
    context = WebKit2.WebContext.new()
    context.register_uri_scheme("quelmo", serve)
    security = context.get_security_manager()
    security.register_uri_scheme_as_secure("quelmo")
    security.register_uri_scheme_as_cors_enabled("quelmo")
    settings = WebKit2.Settings.new()
    settings.set_enable_javascript(True)
    settings.set_hardware_acceleration_policy(WebKit2.HardwareAccelerationPolicy.NEVER)
    view = WebKit2.WebView(web_context=context, settings=settings)
    view.set_background_color(Gdk.RGBA(0, 0, 0, 0))

    window = Gtk.Window(title="Quelmo")
    window.set_decorated(False)
    window.set_resizable(False)
    window.set_default_size(544, 848)
    visual = window.get_screen().get_rgba_visual()
    if visual is not None:
        window.set_visual(visual)
    window.set_app_paintable(True)
    view.set_size_request(544, 848)
    window.add(view)
    window.connect("destroy", Gtk.main_quit)

    def loaded(_view, event):
        if event == WebKit2.LoadEvent.FINISHED:
            print("READY", flush=True)
    view.connect("load-changed", loaded)
    view.load_uri("quelmo://localhost/")
    window.show_all()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, Gtk.main_quit)
    Gtk.main()


if __name__ == "__main__":
    main()
