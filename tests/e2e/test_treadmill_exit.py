"""Quelmo ends while someone walks on both treadmills: the real window, the fake BlueZ with its
FTMS treadmill and WalkingPad, and a loopback usage-events service. On SIGTERM each belt gets its
stop while its link is still up, then both links go down, "app_exited" reaches the service and
the process ends with 0 within 3 s."""
import http.server
import json
import threading
import time
import unittest

from harness import FakeBluez, ShellTestCase, wait_until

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


class TreadmillExitTest(ShellTestCase):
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
        cls.fake.stop()

    def test_sigterm_while_walking_stops_both_belts_then_the_links_and_exits_cleanly(self):
        for cmd, payload in [("ftms_connect", None), ("walking_pad_connect", None),
                             ("ftms_send_start", None), ("ftms_send_set_target_speed", {"speed": 3.0}),
                             ("walking_pad_set_mode", {"mode": "Manual"}), ("walking_pad_start_belt", None),
                             ("walking_pad_set_speed", {"speed": 3.0})]:
            self.assertEqual(self.invoke(cmd, payload), ["ok", None], cmd)
        wait_until(lambda: self.fake.belt("ftms")["speed"] == 3.0, 10, "the FTMS belt at 3 km/h")
        wait_until(lambda: self.fake.belt("walkingpad")["speed"] == 3.0, 10, "the WalkingPad belt at 3 km/h")

        signalled = time.monotonic()
        self.terminate()
        code = self.wait_for_exit()
        self.assertLess(time.monotonic() - signalled, 3.0)
        self.assertEqual(code, 0)

        for kind, uuid, stop in [("ftms", "2ad9", [0x08, 0x01]), ("walkingpad", "fe02", WALKING_PAD_STOP)]:
            with self.subTest(kind):
                stopped_at = [at for data, at in self.fake.writes(kind, uuid) if data == stop and at >= signalled]
                self.assertTrue(stopped_at, "no stop after the signal")
                link = self.fake.peripheral(kind)
                self.assertFalse(link["connected"])
                self.assertEqual(link["link_down_reason"], "Disconnect called")
                self.assertLess(stopped_at[0], float(link["link_down_at"]))
                self.assertFalse(self.fake.belt(kind)["running"])
        self.assertIn("app_exited", self.usage.events)


if __name__ == "__main__":
    unittest.main()
