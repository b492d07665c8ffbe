"""Milestone notices of the real window reach fake XSOverlay and OVR Toolkit servers on their
fixed loopback ports and python-dbusmock's notification daemon on a private session bus."""
import json
import os
import subprocess
import time
import unittest

from harness import ShellTestCase, wait_until
from ws_peers import FakeOverlay

STEP_TITLES = {"Step Milestone!", "Step Progress!", "Step Success!", "Another Step Goal!", "Step It Up!"}


class MilestoneNoticesTest(ShellTestCase):
    data_files = {"app_settings.dat": json.dumps({
        "driver": "VIRTUAL", "stats_steps": 499, "notification_steps_milestone": 500,
        "notification_distance_milestone": 0})}

    @classmethod
    def session_env(cls):
        cls.xsoverlay = FakeOverlay("XSOverlay", 42070).start()
        cls.ovrtoolkit = FakeOverlay("OVR Toolkit", 11450).start()
        cls.bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        address = cls.bus.stdout.readline().strip()
        cls.daemon_log = cls.tmp / "notifications.log"
        cls.daemon = subprocess.Popen(
            ["/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon", "-l", str(cls.daemon_log)],
            env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=address), stdout=subprocess.DEVNULL)
        wait_until(lambda: cls.daemon_log.exists(), 10, "the notification daemon")
        return {"DBUS_SESSION_BUS_ADDRESS": address}

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        for overlay in (cls.xsoverlay, cls.ovrtoolkit):
            overlay.end()
        for process in (cls.daemon, cls.bus):
            process.terminate()
            process.wait(10)
        cls.bus.stdout.close()

    def service(self, expression):
        outcome = self.with_services(f"async (root) => {expression}")
        self.assertEqual(outcome[0], "ok", outcome)
        return outcome[1]

    def envelopes(self, overlay):
        return [json.loads(text) for _, text in overlay.frames]

    def test_a_step_milestone_reaches_xsoverlay_which_is_found_again_after_a_restart_and_each_provider_works(self):
        self.wait_for_view()
        wait_until(lambda: self.xsoverlay.paths, 10, "XSOverlay, the provider selected, connected")
        self.assertEqual(self.xsoverlay.paths[0], "/?client=Quelmo")

        # The belt takes a target only once its treadmill is connected with a known speed range.
        wait_until(lambda: self.service("root.treadmill.state.deviceSpeedRange.max") > 0, 10,
                   "the virtual treadmill connected")
        self.service("root.treadmill.requestTarget(3)")
        wait_until(lambda: self.xsoverlay.frames, 20, "the step milestone at XSOverlay")
        time.sleep(2)
        [envelope] = self.envelopes(self.xsoverlay)
        self.assertEqual([envelope["sender"], envelope["target"], envelope["command"]],
                         ["Quelmo", "xsoverlay", "SendNotification"])
        notice = json.loads(envelope["jsonData"])
        self.assertEqual([notice["timeout"], notice["height"], notice["volume"]], [5, 175, 0.7])
        self.assertIn(notice["title"], STEP_TITLES)
        self.assertIn("500 steps", notice["content"])
        # An overlay not selected is not connected to.
        self.assertEqual([self.ovrtoolkit.paths, self.ovrtoolkit.frames], [[], []])

        with self.subTest("XSOverlay restarted"):
            self.xsoverlay.stop()
            wait_until(lambda: "XSOverlay WebSocket closed" in self.log_text(), 5, "the provider to see the close")
            self.xsoverlay.start()
            # Nothing is tried until a notice is due; that notice connects and arrives.
            time.sleep(1)
            self.assertEqual(len(self.xsoverlay.connected_at), 1)
            sent_before = len(self.xsoverlay.frames)
            self.service("root.notifications.notify('After the restart', {title: 'E2E'})")
            wait_until(lambda: len(self.xsoverlay.frames) > sent_before, 5, "the notice at the restarted XSOverlay")
            self.assertEqual(len(self.xsoverlay.connected_at), 2)
            self.assertEqual(json.loads(self.envelopes(self.xsoverlay)[-1]["jsonData"])["title"], "E2E")

        with self.subTest("OVR Toolkit"):
            self.service("root.appSettings.updateSettings({notifications_provider: 'OVRTOOLKIT'})")
            wait_until(lambda: self.ovrtoolkit.paths, 2, "OVR Toolkit connected at once when selected")
            self.assertEqual(self.ovrtoolkit.paths[0], "/api")
            self.service("root.notifications.notify('Hello from the test', {title: 'E2E'})")
            wait_until(lambda: self.ovrtoolkit.frames, 5, "the notice at OVR Toolkit")
            [message] = self.envelopes(self.ovrtoolkit)
            inner = json.loads(message["json"])
            self.assertEqual([message["messageType"], inner["title"], inner["body"]],
                             ["SendNotification", "E2E", "Hello from the test"])
            self.assertEqual(bytes(inner["icon"][:8]), b"\x89PNG\r\n\x1a\n")

        with self.subTest("the desktop"):
            self.service("root.appSettings.updateSettings({notifications_provider: 'WINDOWS'})")
            self.service("root.notifications.notify('Hello from the test', {title: 'E2E'})")
            wait_until(lambda: '"E2E" "Hello from the test"' in self.daemon_log.read_text(), 5,
                       "the notice at the notification daemon")
            self.assertIn('Notify "Quelmo"', self.daemon_log.read_text())


if __name__ == "__main__":
    unittest.main()
