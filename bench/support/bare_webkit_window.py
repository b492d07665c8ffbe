"""A bare WebKitGTK window that shows the same page as quelmo's main window, for comparison: the
same window (size, no frame, transparent), the same view settings, and the built UI served from
its folder under the same origin (quelmo://localhost/).

Two kinds of reference:
- with `--stand-ins standing|walking` (the fair reference): stand-ins for the native side are put
  into the page before its scripts run (bench/support/stand_in_native.js), so the page starts as
  in quelmo and shows the real control panel, the treadmill standing or walking at the start
  speed of `--settings`; nothing leaves the page;
- without them (the engine floor): no native side answers, so the page's start-up ends on the
  panel that says it could not start.

`--hide-display` hides the panel's display (its place stays empty), so its own cost can be told;
`--inject-style CSS` adds a style sheet to the display's shadow root and to every one below it
once the display has drawn (to switch one of its effects off), and prints "styled: E elements in
R shadow roots" (E: the elements its rules' selectors match, so a selector that missed shows).
Prints "READY" once the page has loaded; runs until SIGTERM.

    /usr/bin/python3 bench/support/bare_webkit_window.py build/release/ui-dist [--stand-ins walking]
"""
import argparse
import json
import mimetypes
import signal
from pathlib import Path

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import Gdk, Gio, GLib, Gtk, WebKit2  # noqa: E402

STAND_IN_SCRIPT = Path(__file__).resolve().parent / "stand_in_native.js"

# Runs the function put in for __ACT__ on the panel's display once it has drawn. The panel's
# elements live in shadow roots, out of reach of the document's style sheets. The display's
# children draw their own shadow roots just after it, hence the short wait.
ON_DISPLAY = """
(() => {
  const find = (root) => {
    for (const element of root.querySelectorAll('*')) {
      if (element.localName === 'app-control-view-display') return element;
      const inner = element.shadowRoot && find(element.shadowRoot);
      if (inner) return inner;
    }
    return null;
  };
  const act = __ACT__;
  const look = setInterval(() => {
    const display = find(document);
    if (!display) return;
    clearInterval(look);
    display.updateComplete.then(() => setTimeout(() => act(display), 500));
  }, 100);
})();
"""
HIDE_DISPLAY = "(display) => { display.style.visibility = 'hidden'; }"
# Each shadow root holds its own styles, so the sheet goes to every one; adopted last, it comes
# after the element's own sheets in the cascade.
STYLE_DISPLAY = """(display) => {
  const sheet = new CSSStyleSheet();
  sheet.replaceSync(__STYLE__);
  let roots = 0;
  let elements = 0;
  const style = (root) => {
    root.adoptedStyleSheets = [...root.adoptedStyleSheets, sheet];
    roots += 1;
    for (const rule of sheet.cssRules) elements += rule.selectorText ? root.querySelectorAll(rule.selectorText).length : 0;
    for (const element of root.querySelectorAll('*')) if (element.shadowRoot) style(element.shadowRoot);
  };
  style(display.shadowRoot);
  window.webkit.messageHandlers.styled.postMessage(`styled: ${elements} elements in ${roots} shadow roots`);
}"""


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("folder", type=Path)
    parser.add_argument("--stand-ins", choices=("standing", "walking"))
    parser.add_argument("--settings", default="{}", help="the settings file's record, as JSON")
    parser.add_argument("--hide-display", action="store_true")
    parser.add_argument("--inject-style", metavar="CSS", help="a style sheet for the display's shadow roots")
    args = parser.parse_args()
    folder = args.folder.resolve()

    def serve(request):
        path = request.get_path().lstrip("/") or "index.html"
        file = (folder / path).resolve()
        if folder not in file.parents or not file.is_file():
            request.finish_error(GLib.Error.new_literal(Gio.io_error_quark(), "not found", Gio.IOErrorEnum.NOT_FOUND))
            return
        data = file.read_bytes()
        stream = Gio.MemoryInputStream.new_from_bytes(GLib.Bytes.new(data))
        request.finish(stream, len(data), mimetypes.guess_type(file.name)[0] or "application/octet-stream")

    context = WebKit2.WebContext.new()
    context.register_uri_scheme("quelmo", serve)
    security = context.get_security_manager()
    security.register_uri_scheme_as_secure("quelmo")
    security.register_uri_scheme_as_cors_enabled("quelmo")
    settings = WebKit2.Settings.new()
    settings.set_enable_javascript(True)
    settings.set_hardware_acceleration_policy(WebKit2.HardwareAccelerationPolicy.NEVER)
    content = WebKit2.UserContentManager()
    scripts = []
    if args.stand_ins:
        facts = {"scenario": args.stand_ins, "settings": json.loads(args.settings)}
        scripts.append((f"const STAND_IN = {json.dumps(facts)};\n{STAND_IN_SCRIPT.read_text()}",
                        WebKit2.UserScriptInjectionTime.START))
        # The stand-ins' own notes ("walking", "no answer for ...") go to standard output.
        content.register_script_message_handler("standIn")
        content.connect("script-message-received::standIn",
                        lambda _content, message: print(f"stand-in: {message.get_js_value().to_string()}", flush=True))
    if args.hide_display:
        scripts.append((ON_DISPLAY.replace("__ACT__", HIDE_DISPLAY), WebKit2.UserScriptInjectionTime.END))
    if args.inject_style:
        act = STYLE_DISPLAY.replace("__STYLE__", json.dumps(args.inject_style))
        scripts.append((ON_DISPLAY.replace("__ACT__", act), WebKit2.UserScriptInjectionTime.END))
        content.register_script_message_handler("styled")
        content.connect("script-message-received::styled",
                        lambda _content, message: print(message.get_js_value().to_string(), flush=True))
    for source, when in scripts:
        content.add_script(WebKit2.UserScript.new(source, WebKit2.UserContentInjectedFrames.TOP_FRAME, when,
                                                  None, None))
    view = WebKit2.WebView(web_context=context, settings=settings, user_content_manager=content)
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
