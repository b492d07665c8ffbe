"""The settings window in the real app: a second window that opens once, shows the main
window's record, sends its changes to the settings file, and keeps to its own grants."""
import json
import re
import subprocess
import unittest

from harness import ShellTestCase, wait_until

SETTINGS_VIEW = "document.querySelector('app-root').shadowRoot.querySelector('app-settings-view')"


class SettingsWindowTest(ShellTestCase):
    """One app run per class; the tests run in name order and build on each other."""

    main_handle = None

    # --- helpers ----------------------------------------------------------------------------

    def handles(self):
        return self.session.call("GET", "/window/handles")

    def switch_to(self, handle):
        self.session.call("POST", "/window", {"handle": handle})

    def settings_handle(self):
        others = [h for h in self.handles() if h != type(self).main_handle]
        return others[0] if others else None

    def in_settings_window(self):
        handle = wait_until(self.settings_handle, 10, "the settings window's web view")
        self.switch_to(handle)
        wait_until(lambda: self.session.run(f"const v = {SETTINGS_VIEW}; return !!(v && v.shadowRoot)"), 20,
                   "the settings page")

    def in_main_window(self):
        self.switch_to(type(self).main_handle)

    def open_settings(self):
        """A real click on the main panel's settings button."""
        self.in_main_window()
        button = '[data-id="SETTINGS_BUTTON"]'
        wait_until(lambda: self.deep_rect(button), 10, "the panel's settings button")
        self.click(button)

    def view(self, script, *args):
        """Runs `script` with `view` bound to the settings page's element."""
        return self.session.run(f"const view = {SETTINGS_VIEW}; " + script, *args)

    def wait_view(self, script, what, timeout=10):
        return wait_until(lambda: self.view(script), timeout, what)

    def choose(self, select_id, label):
        """Opens a select box of the settings page and clicks the choice with this label."""
        self.view("view.shadowRoot.querySelector('#' + arguments[0]).shadowRoot"
                  ".querySelector('.fluent-select-box').click()", select_id)
        self.wait_view("""
            const items = [...view.shadowRoot.querySelector('#' + arguments[0]).shadowRoot
              .querySelectorAll('.dropdown-item')];
            const item = items.find(i => i.textContent.trim() === arguments[1]);
            if (item) item.click();
            return !!item;""".replace("arguments[0]", repr(select_id)).replace("arguments[1]", repr(label)),
                       f"the choice {label}")

    def open_group(self, title):
        """Opens a collapsible group of the settings page unless it is open."""
        self.view("""const flag = arguments[0] === 'Notifications' ? 'notificationGroupCollapsed' : 'wsApiGroupCollapsed';
                     if (view[flag]) [...view.shadowRoot.querySelectorAll('.fluent-row.clickable')]
                       .find(r => r.textContent.includes(arguments[0])).click()""", title)

    def selected_label(self, select_id):
        return self.view("""const box = view.shadowRoot.querySelector('#' + arguments[0]);
                            return box.selectedOption ? box.selectedOption.label : null""", select_id)

    def settings_file(self):
        path = self.app_data / "app_settings.dat"
        return path.read_text() if path.exists() else ""

    def x(self, *args):
        return subprocess.run(["xdotool", *args], env={"DISPLAY": self.env["DISPLAY"]}, capture_output=True,
                              text=True, timeout=10).stdout

    def x_window(self, title):
        return wait_until(lambda: self.x("search", "--onlyvisible", "--name", f"^{re.escape(title)}$").split(), 10,
                          f"the window {title!r}")

    def icon(self, window):
        return subprocess.run(["xprop", "-id", window, "_NET_WM_ICON"], env={"DISPLAY": self.env["DISPLAY"]},
                              capture_output=True, text=True, timeout=10).stdout

    # --- scenarios --------------------------------------------------------------------------

    def test_1_opens_one_settings_window_and_a_fresh_one_after_a_close(self):
        self.wait_for_view()
        type(self).main_handle = self.session.call("GET", "/window")
        self.open_settings()
        wait_until(lambda: len(self.handles()) == 2, 10, "a second web view")
        self.in_settings_window()
        self.assertEqual(self.session.run("return location.pathname"), "/settings")
        self.assertEqual(self.session.run("return window.__QUELMO_IPC__.label"), "settings")

        [window] = self.x_window("Quelmo Settings")
        geometry = self.x("getwindowgeometry", window)
        self.assertIn("Geometry: 720x540", geometry)
        # Centred on the 1280 by 1024 screen of the harness.
        self.assertIn("Position: 280,242", geometry)
        [main] = self.x_window("Quelmo")
        icon = self.icon(window)
        self.assertIn("Icon (32 x 32):", icon)
        self.assertEqual(icon, self.icon(main))
        hints = subprocess.run(["xprop", "-id", window, "WM_NORMAL_HINTS", "WM_TRANSIENT_FOR", "_GTK_THEME_VARIANT"],
                               env={"DISPLAY": self.env["DISPLAY"]}, capture_output=True, text=True).stdout
        self.assertIn("minimum size: 640 by 320", hints)
        self.assertIn(f"WM_TRANSIENT_FOR(WINDOW): window id # {hex(int(main))}", hints)
        self.assertIn('_GTK_THEME_VARIANT(UTF8_STRING) = "dark"', hints)

        self.open_settings()
        self.assertEqual(len(self.handles()), 2)

        # Its own close request, handled by its page, closes it; the next open makes a new one.
        self.in_settings_window()
        self.session.run("window.__QUELMO_IPC__.invoke('plugin:window|close', {})")
        wait_until(lambda: len(self.handles()) == 1, 10, "the settings window to close")
        self.in_main_window()
        self.assertEqual(self.with_services("async (root) => root.appSettings.updateSettings({units: 'IMPERIAL'})"),
                         ["ok", None])
        self.open_settings()
        self.in_settings_window()
        self.open_group("Notifications")
        self.wait_view("return view.shadowRoot.querySelector('#distance-select').selectedOption?.label === '0.5 mi'",
                       "the current record in the fresh window")

    def test_2_changes_reach_the_file_and_the_main_window(self):
        self.in_settings_window()
        self.choose("driver-select", "Virtual Device")
        wait_until(lambda: '"driver":"VIRTUAL"' in self.settings_file(), 2, "the driver in the file")
        self.in_main_window()
        outcome = wait_until(lambda: self.with_services(
            "async (root) => root.treadmill.activeDriver?.driverId() === 'VIRTUAL' && root.treadmill.state.connected"
        )[1], 5, "the virtual driver connected in the main window")
        self.assertTrue(outcome)

        self.in_settings_window()
        self.open_group("Notifications")
        self.wait_view("return !!view.shadowRoot.querySelector('#steps-select')", "the notification rows")
        self.choose("steps-select", "Never")
        wait_until(lambda: '"notification_steps_milestone":0' in self.settings_file(), 2, "Never in the file")
        self.wait_view("return view.shadowRoot.querySelector('#steps-every').classList.contains('never')"
                       " && getComputedStyle(view.shadowRoot.querySelector('#steps-every')).opacity === '0.4'",
                       "a dimmed Every")

        # Units switched in the main window relabel the open window's distance choices.
        self.in_main_window()
        self.with_services("async (root) => root.appSettings.updateSettings({units: 'METRIC'})")
        self.in_settings_window()
        self.wait_view("return view.shadowRoot.querySelector('#distance-select').options[1].label === '0.1 km'", "km")
        self.in_main_window()
        self.with_services("async (root) => root.appSettings.updateSettings({units: 'IMPERIAL'})")
        self.in_settings_window()
        self.wait_view("return view.shadowRoot.querySelector('#distance-select').options.slice(1)"
                       ".every(o => o.label.endsWith(' mi'))", "mi")

    def test_3_the_settings_page_keeps_to_its_grants(self):
        self.in_settings_window()
        app_data = str(self.app_data)
        cases = [
            ("plugin:updater|check", {}, "Command plugin:updater|check not allowed by ACL"),
            ("plugin:fs|read_text_file", {"path": app_data + "/../x"}, "forbidden path: " + app_data + "/../x"),
            ("plugin:fs|read_text_file", {"path": app_data + "-x/y"}, "forbidden path: " + app_data + "-x/y"),
            ("plugin:http|fetch", {"method": "GET", "url": "http://127.0.0.1:1@evil.example/", "headers": []},
             "url not allowed on the configured scope: http://127.0.0.1:1@evil.example/"),
        ]
        for cmd, payload, refusal in cases:
            with self.subTest(cmd=cmd, payload=payload):
                self.assertEqual(self.invoke(cmd, payload), ["err", refusal])

    def test_3b_a_forged_update_from_the_settings_page_changes_nothing(self):
        self.in_settings_window()
        before = self.settings_file()
        self.session.run("window.__QUELMO_IPC__.invoke('plugin:event|emit_to', {target: 'main', "
                         "event: 'settings-sync:update', "
                         "payload: {wsApi_port: 70000, notifications_provider: 'X', bogus: 1}})")
        refused = ["wsApi_port", "notifications_provider", "bogus"]
        wait_until(lambda: all(f"Setting {key} refused: " in self.log_text() for key in refused), 5,
                   "a Warn line for each refused key")
        for key in refused:
            lines = [line for line in self.log_text().splitlines() if f"Setting {key} refused: " in line]
            self.assertEqual(len(lines), 1, lines)
            self.assertIn("[WARN]", lines[0])
        # Past the save throttle: nothing was saved, and the main window still answers.
        self.in_main_window()
        self.assertEqual(self.with_services("async (root) => root.appSettings.state.wsApi_port"), ["ok", 54126])
        self.assertEqual(self.settings_file(), before)

    def test_4_after_a_restart_the_choices_are_still_there(self):
        # Quit as the user does: the main window's close, with the settings window still open.
        self.in_main_window()
        self.session.run("window.__QUELMO_IPC__.invoke('plugin:window|close', {})")
        self.assertEqual(self.wait_for_exit(runs=1, timeout=10), 0)
        self.restart()
        self.wait_for_view()
        type(self).main_handle = self.session.call("GET", "/window")
        self.assertTrue(wait_until(lambda: self.with_services(
            "async (root) => root.treadmill.activeDriver?.driverId() === 'VIRTUAL'")[1], 10, "the virtual driver"))
        self.open_settings()
        self.in_settings_window()
        self.wait_view("return view.shadowRoot.querySelector('#driver-select').selectedOption?.label"
                       " === 'Virtual Device'", "Virtual Device")
        self.open_group("Notifications")
        self.wait_view("return view.shadowRoot.querySelector('#steps-select')?.selectedOption?.label === 'Never'",
                       "Never")


if __name__ == "__main__":
    unittest.main()
