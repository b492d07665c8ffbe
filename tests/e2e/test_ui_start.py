"""The UI's start in the real window: first paint, the start-up log line, the services reached
through the entry module, no context menu."""
import re
import time
import unittest

from harness import ShellTestCase, wait_until


class FirstPaintTest(ShellTestCase):
    @classmethod
    def start_session(cls):
        super().start_session()
        # Milliseconds from the page's start to the first sight of the view (polled), and
        # seconds from the program's start, which also holds the native start-up.
        cls.paint_ms = wait_until(lambda: cls.session.run(
            "const r = document.querySelector('app-root');"
            "return r && r.shadowRoot && r.shadowRoot.querySelector('app-main-view') && performance.now()"),
            20, "app-main-view")
        cls.from_process_start = time.time() - cls.start_times()[-1]

    def test_the_main_view_paints_within_5_s_with_an_empty_data_folder(self):
        print(f"\nfirst paint: {self.paint_ms:.0f} ms after the page's start, "
              f"{self.from_process_start:.1f} s after the program's")
        self.assertLess(self.paint_ms, 5000)

    def test_the_log_names_version_flavour_and_build(self):
        # The record carries the place of its caller in the page's script.
        line = wait_until(lambda: re.search(
            r"\[webview:[^@\]]+@quelmo://localhost/main-[\w-]+\.js:\d+:\d+\]\[INFO\] "
            r"Initializing Quelmo v0\.2\.6 \[RELEASE\] \(([0-9a-f]{7})\)$", self.log_text(), re.M), 10, "the start-up line")
        self.assertRegex(line.group(1), r"^[0-9a-f]{7}$")

    def test_scripts_reach_the_running_services_through_the_entry_module(self):
        outcome = self.with_services("""async (root) => {
            const again = await import(document.querySelector('script[type=module][src]').src);
            return [again.root === root, root.appQuit.tasks.map(t => t.id), root.appSettings.state.units];
        }""")
        self.assertEqual(outcome, ["ok", [True, ["SETTINGS_SAVE", "STATS_STOP_SESSION"], "METRIC"]])

    def test_a_right_click_shows_no_context_menu(self):
        self.session.run("""
            window.__contextMenus = [];
            window.addEventListener('contextmenu', e => window.__contextMenus.push(e.defaultPrevented));""")
        self.session.call("POST", "/actions", {"actions": [{
            "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
            "actions": [{"type": "pointerMove", "x": 200, "y": 300, "origin": "viewport"},
                        {"type": "pointerDown", "button": 2}, {"type": "pointerUp", "button": 2}]}]})
        wait_until(lambda: self.session.run("return window.__contextMenus.length"), 5, "the context menu event")
        self.assertEqual(self.session.run("return window.__contextMenus"), [True])


if __name__ == "__main__":
    unittest.main()
