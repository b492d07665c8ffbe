"""The shell in the real window: commands, events, the log stream, routes, grants, links and
the single instance."""
import os
import subprocess
import time
import unittest

from harness import APP_ORIGIN, ShellTestCase, quelmo_binary, wait_until


class BridgeTest(ShellTestCase):
    def test_commands_reach_the_dispatcher(self):
        cases = [
            ("an existing command resolves", "show_path_in_file_manager", {"path": "/nonexistent"},
             ["ok", None]),
            ("an unknown name is rejected", "ftms_connect ", {}, ["err", "Command ftms_connect  not found"]),
            ("arguments are checked", "show_path_in_file_manager", {},
             ["err", "invalid args `path` for command `show_path_in_file_manager`: "
                     "command show_path_in_file_manager missing required key path"]),
        ]
        for name, cmd, payload, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.invoke(cmd, payload), expected)

    def test_a_native_event_reaches_the_listeners(self):
        payload = self.session.run_async("""
            const ipc = window.__QUELMO_IPC__;
            ipc.on('e2e-ping', e => done(e.payload));
            ipc.invoke('plugin:event|listen', {event: 'e2e-ping'})
              .then(() => ipc.invoke('plugin:event|emit', {event: 'e2e-ping', payload: {n: 1.5}}));
        """)
        self.assertEqual(payload, {"n": 1.5})

    def test_log_records_arrive_on_the_log_stream_one_line_each(self):
        stamp = r"^\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]"
        cases = [
            ("plain", "e2e marker", "test@x:1:2", stamp + r"\[webview:test@x:1:2\]\[WARN\] e2e marker$"),
            ("line feeds are escaped", "e2e two\nlines", "x@y\n:1:2",
             stamp + r"\[webview:x@y\\n:1:2\]\[WARN\] e2e two\\nlines$"),
        ]
        for name, message, location, expected in cases:
            with self.subTest(name):
                record = self.session.run_async("""
                    const [message, location] = arguments;
                    const ipc = window.__QUELMO_IPC__;
                    const marker = message.split('\\n')[0];
                    ipc.on('log://log', e => { if (e.payload.message.includes(marker)) done(e.payload); });
                    ipc.invoke('plugin:event|listen', {event: 'log://log'})
                      .then(() => ipc.invoke('plugin:log|log', {level: 4, message, location}));
                """, message, location)
                self.assertEqual(record["level"], 4)
                self.assertRegex(record["message"], expected)
        wait_until(lambda: "e2e two" in self.log_text(), 5, "the line in the log file")
        self.assertNotIn("lines", [line.strip() for line in self.log_text().splitlines()])

    def test_plugin_calls_are_checked_against_the_grants(self):
        cases = [
            ("process exit is granted to no window", "plugin:process|exit", {"code": 3},
             ["err", "Command plugin:process|exit not allowed by ACL"]),
            ("restart neither", "plugin:process|restart", {},
             ["err", "Command plugin:process|restart not allowed by ACL"]),
            ("a file outside the app's folders", "plugin:fs|read_text_file", {"path": "/etc/passwd"},
             ["err", "forbidden path: /etc/passwd"]),
            ("the opener outside its scope", "plugin:opener|open_url", {"url": "file:///etc/passwd"},
             ["err", "Not allowed to open url file:///etc/passwd"]),
            ("a granted operation runs", "plugin:app|version", {}, ["ok", "0.2.6"]),
        ]
        for name, cmd, payload, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.invoke(cmd, payload), expected)

    def test_window_facts_reach_the_page(self):
        facts = self.session.run("return [window.__QUELMO_IPC__.label, window.__QUELMO_IPC__.os.type]")
        self.assertEqual(facts, ["main", "linux"])
        size = self.session.run("return [window.innerWidth, window.innerHeight]")
        self.assertEqual(size, [544, 848])


class CloseRequestTest(ShellTestCase):
    def test_a_close_request_asks_the_page_which_runs_its_quit_tasks_then_ends_the_app(self):
        self.wait_for_view()
        asked = self.session.run_async("""
            const ipc = window.__QUELMO_IPC__;
            ipc.on('quelmo://close-requested', () => done('asked'));
            ipc.invoke('plugin:event|listen', {event: 'quelmo://close-requested'})
              .then(() => ipc.invoke('plugin:window|close', {}));
        """)
        self.assertEqual(asked, "asked")
        # The window stays until the page has saved the settings; then the app ends normally.
        self.assertEqual(self.wait_for_exit(), 0)
        self.assertIn("App quit task SETTINGS_SAVE completed", self.log_text())
        self.assertTrue((self.app_data / "app_settings.dat").exists())


class CloseKeptOpenTest(ShellTestCase):
    """From a close request of the main window only stops reach a treadmill, held by the native side
    whatever the page asks, until a quit task keeps the window open: only the page that was asked
    to close can say so, and only while its close is under way."""

    def test_only_stops_until_a_quit_task_keeps_the_window_open(self):
        self.wait_for_view()
        main = self.session.call("GET", "/window")
        self.assertEqual(self.with_services("async (root) => root.settingsWindow.openWindow()"), ["ok", None])
        settings = wait_until(lambda: [h for h in self.session.call("GET", "/window/handles") if h != main], 10,
                              "the settings window's web view")[0]
        # A quit task that keeps the window open once the test lets it answer.
        self.assertEqual(self.with_services("""async (root) => {
            window.__keep = new Promise(resolve => (window.__letGo = resolve));
            root.appQuit.onAppQuit('E2E_KEEP_OPEN', () => window.__keep, 1);
        }"""), ["ok", None])
        self.assertEqual(self.invoke("walking_pad_start_belt"), ["err", "DEVICE_NOT_CONNECTED"])
        self.session.run("window.__QUELMO_IPC__.invoke('plugin:window|close', {})")
        wait_until(lambda: "Running app quit task E2E_KEEP_OPEN" in self.log_text(), 10, "the quit task")
        for cmd, payload in [("walking_pad_start_belt", None), ("walking_pad_set_speed", {"speed": 3.0}),
                             ("walking_pad_set_mode", {"mode": "Manual"})]:
            with self.subTest(cmd):
                self.assertEqual(self.invoke(cmd, payload), ["err", "STOPS_ONLY"])
        # A stop is never refused for the way out (here no treadmill was ever held: it belongs to none).
        self.assertEqual(self.invoke("walking_pad_stop_belt"), ["err", "DEVICE_NOT_CONNECTED"])
        # The settings window's page cannot end the main window's close, even naming that window.
        self.session.call("POST", "/window", {"handle": settings})
        wait_until(lambda: self.session.run("return !!window.__QUELMO_IPC__"), 20, "the settings page")
        self.assertEqual(self.invoke("plugin:window|close_kept_open", {"label": "main"}),
                         ["err", "Command plugin:window|close_kept_open not allowed by ACL"])
        self.session.call("POST", "/window", {"handle": main})
        self.assertEqual(self.invoke("walking_pad_start_belt"), ["err", "STOPS_ONLY"])

        self.session.run("window.__letGo(false)")
        wait_until(lambda: self.invoke("walking_pad_start_belt") == ["err", "DEVICE_NOT_CONNECTED"], 5,
                   "starts taken again")
        self.assertEqual(self.exit_codes(), [], "the window stays open")
        self.assertEqual(self.invoke("plugin:window|close_kept_open", {"label": "main"}), ["err", "NO_CLOSE_UNDER_WAY"])


class PageShellTest(ShellTestCase):
    def test_every_route_gets_the_page_shell(self):
        for path, route in [("/settings", "settings"), ("/", ""), ("/index.html", "")]:
            with self.subTest(path):
                self.session.navigate(APP_ORIGIN + path)
                wait_until(lambda: self.session.run(
                    "const r = document.querySelector('app-root');"
                    "return r && r.shadowRoot && r.shadowRoot.querySelector('[data-route]') !== null"),
                    20, "app-root")
                shown = self.session.run(
                    "return document.querySelector('app-root').shadowRoot"
                    ".querySelector('[data-route]').dataset.route")
                self.assertEqual(shown, route)

    def test_fonts_load_from_the_app(self):
        self.session.navigate(APP_ORIGIN + "/")
        # The page's own font loads first: one asked while the page still loads may be cut short.
        wait_until(lambda: self.session.run("return document.readyState === 'complete'"), 20, "the page")
        loaded = self.session.run_async("""
            document.fonts.ready.then(() => Promise.all([document.fonts.load('24px "Material Symbols Outlined"', 'home'),
                         document.fonts.load('16px Segment7', '8'), document.fonts.load('16px Exo', 'A')]))
              .then(sets => done(sets.map(s => s.length > 0)), e => done(String(e)));
        """)
        self.assertEqual(loaded, [True, True, True])

    def test_external_links_open_in_the_system_browser(self):
        self.session.navigate(APP_ORIGIN + "/")
        wait_until(lambda: self.session.run("return !!window.__QUELMO_IPC__"), 20, "bridge")
        self.session.run("""
            const a = document.createElement('a');
            a.href = 'https://example.org/help?q=1'; a.target = '_blank'; a.id = 'ext';
            a.textContent = 'help'; document.body.appendChild(a); a.click();
        """)
        wait_until(lambda: self.opened_file.exists() and self.opened_file.read_text(), 10, "the opener")
        self.assertEqual(self.opened_file.read_text(), "https://example.org/help?q=1\n")
        self.assertTrue(self.session.url().startswith(APP_ORIGIN))

    def test_navigation_to_other_origins_is_refused(self):
        self.session.navigate(APP_ORIGIN + "/")
        wait_until(lambda: self.session.run("return !!window.__QUELMO_IPC__"), 20, "bridge")
        self.session.run("location.href = 'https://example.org/'")
        time.sleep(1)
        self.assertTrue(self.session.url().startswith(APP_ORIGIN))


class SingleInstanceTest(ShellTestCase):
    def test_a_second_start_hands_over_and_exits(self):
        started = time.monotonic()
        second = subprocess.run([quelmo_binary()], env=self.env, timeout=10, capture_output=True)
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertLess(time.monotonic() - started, 5)
        # The first still runs and was brought forward.
        self.assertEqual(self.invoke("plugin:app|version"), ["ok", "0.2.6"])
        wait_until(lambda: "a second start handed over; focusing the main window" in self.log_text(), 10,
                   "the hand-over")
        wait_until(lambda: self.session.run("return document.hasFocus()"), 10, "focus")


if __name__ == "__main__":
    unittest.main()
