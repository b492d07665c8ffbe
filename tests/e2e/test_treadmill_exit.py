"""Quelmo ends while someone walks on both treadmills: the real window, the fake BlueZ with its
FTMS treadmill and WalkingPad, and a loopback usage-events service. On SIGTERM each belt gets its
stop while its link is still up, then both links go down, "app_exited" reaches the service and
the process ends with 0 within 3 s. SIGHUP and the end of the X server or of the Wayland
compositor take the same way out."""
import http.server
import json
import os
import signal
import threading
import time
import unittest

from harness import FakeBluez, ShellTestCase, WaylandDisplay, wait_until

WALKING_PAD_STOP = [0xF7, 0xA2, 0x01, 0x01, 0xA4, 0xFD]


class UsageService(http.server.ThreadingHTTPServer):
    """Takes the usage-event batches the way the service would, and keeps their events."""

    def __init__(self):
        self.events = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(handler):
                body = handler.rfile.read(int(handler.headers["Content-Length"]))
                self.events.extend(e["event"] for e in json.loads(body)["events"])
                handler.send_response(204)
                handler.end_headers()

            def log_message(handler, *args):
                pass

        super().__init__(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.serve_forever, daemon=True).start()

    @property
    def endpoint(self):
        return f"http://127.0.0.1:{self.server_address[1]}/batch"


class WalkingExit(ShellTestCase):
    """Both treadmills walking at 3 km/h when quelmo is ended; each run of the class starts fresh."""

    # The test drives the treadmills itself: the page holds no driver.
    data_files = {"app_settings.dat": '{"driver":"NONE"}'}

    @classmethod
    def session_env(cls):
        cls.fake = FakeBluez()
        cls.usage = UsageService()
        return {"DBUS_SYSTEM_BUS_ADDRESS": cls.fake.address, "QUELMO_USAGE_ENDPOINT": cls.usage.endpoint,
                "NO_AT_BRIDGE": "1"}

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.usage.shutdown()
        cls.usage.server_close()
        cls.fake.stop()

    def setUp(self):
        # Every run ended so far has its exit code: start a new one for this test.
        if len(self.exit_codes()) == len(self.start_times()):
            self.restart()

    def walk_on_both(self):
        for cmd, payload in [("ftms_connect", None), ("walking_pad_connect", None),
                             ("ftms_send_start", None), ("ftms_send_set_target_speed", {"speed": 3.0}),
                             ("walking_pad_set_mode", {"mode": "Manual"}), ("walking_pad_start_belt", None),
                             ("walking_pad_set_speed", {"speed": 3.0})]:
            self.assertEqual(self.invoke(cmd, payload), ["ok", None], cmd)
        wait_until(lambda: self.fake.belt("ftms")["speed"] == 3.0, 10, "the FTMS belt at 3 km/h")
        wait_until(lambda: self.fake.belt("walkingpad")["speed"] == 3.0, 10, "the WalkingPad belt at 3 km/h")

    def end_and_check(self, end, expected_code):
        """Ends the run with `end()`; the run ends with `expected_code` within 3 s, each belt
        got its stop while its link was up, and both links went down."""
        runs = len(self.exit_codes()) + 1
        ended = time.monotonic()
        end()
        code = self.wait_for_exit(runs)
        self.assertLess(time.monotonic() - ended, 3.0)
        self.assertEqual(code, expected_code)
        for kind, uuid, stop in [("ftms", "2ad9", [0x08, 0x01]), ("walkingpad", "fe02", WALKING_PAD_STOP)]:
            with self.subTest(kind):
                stopped_at = [at for data, at in self.fake.writes(kind, uuid) if data == stop and at >= ended]
                self.assertTrue(stopped_at, "no stop after the end")
                link = self.fake.peripheral(kind)
                self.assertFalse(link["connected"])
                self.assertEqual(link["link_down_reason"], "Disconnect called")
                self.assertLess(stopped_at[0], float(link["link_down_at"]))
                self.assertFalse(self.fake.belt(kind)["running"])

    def end_display_and_check(self, kind):
        """Walks on both treadmills, kills the display server: the way out ends with code 1."""
        self.walk_on_both()

        def end_display():
            self.display.process.kill()
            self.display.process.wait(5)
        self.end_and_check(end_display, 1)
        self.assertIn(f"The connection to the {kind} display ended; halting and stopping", self.log_text())


class TreadmillExitTest(WalkingExit):
    def test_sigterm_while_walking_stops_both_belts_then_the_links_and_exits_cleanly(self):
        self.walk_on_both()
        self.end_and_check(self.terminate, 0)
        self.assertIn("app_exited", self.usage.events)

    def test_sighup_takes_the_same_way_out(self):
        # A closed terminal or a dropped ssh link: straight to quelmo, not through the recorder.
        self.walk_on_both()
        self.end_and_check(lambda: os.kill(self.quelmo_pid(), signal.SIGHUP), 0)


class DisplayLostExitTest(WalkingExit):
    def test_the_end_of_the_x_server_takes_the_way_out(self):
        self.end_display_and_check("X")


class CompositorLostExitTest(WalkingExit):
    display_kind = WaylandDisplay

    def test_the_end_of_the_wayland_compositor_takes_the_way_out(self):
        self.end_display_and_check("Wayland")


if __name__ == "__main__":
    unittest.main()
