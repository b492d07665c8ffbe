"""OSC control of the real app: oscsend drives the virtual treadmill, and a fake VRChat (the fake
mDNS helper reporting 127.0.0.1 endpoints, an HTTP server for its host information, oscdump for
its OSC port) sees the five avatar parameters once a second."""
import http.server
import re
import subprocess
import threading
import time

from harness import ROOT, ShellTestCase, free_port, wait_until

FAKE_HELPER = ROOT / "tests" / "fixtures" / "fake_mdns_helper" / "fake_mdns_helper"
TARGET = "root.treadmill.state.targetSpeed"


class OscTestCase(ShellTestCase):
    def service_value(self, expression):
        outcome = self.with_services(f"async (root) => {expression}")
        self.assertEqual(outcome[0], "ok", outcome)
        return outcome[1]

    def osc_port(self):
        ports = re.findall(r"OSC server listening on 0\.0\.0\.0:(\d+)", self.log_text())
        return int(ports[-1]) if ports else None

    def send(self, address, *typed, host="127.0.0.1"):
        subprocess.run(["oscsend", host, str(self.osc_port()), address, *typed], check=True, timeout=5)

    def target_after(self, address, *typed, expected):
        self.send(address, *typed)
        wait_until(lambda: self.service_value(TARGET) == expected, 5, f"{address} {typed} to give {expected}")

    def ready(self):
        self.wait_for_view()
        wait_until(self.osc_port, 20, "the OSC server")
        wait_until(lambda: self.service_value("root.treadmill.state.deviceSpeedRange.max") == 10, 20,
                   "the virtual treadmill")
        self.assertEqual(self.service_value("root.treadmill.state.userSpeedLimit"), 6)


class OscControlTest(OscTestCase):
    data_files = {"app_settings.dat": '{"driver":"VIRTUAL","treadmill_default_userSpeedLimit":6,'
                                      '"treadmill_default_startSpeed":50}'}

    def test_oscsend_steers_the_treadmill_within_its_range_and_limit(self):
        self.ready()
        self.target_after("/Quelmo/Treadmill/Speed", "f", "0.5", expected=3.0)
        self.target_after("/Quelmo/Treadmill/Speed", "f", "1.5", expected=6.0)
        for bad in (("/Quelmo/Treadmill/Speed", "f", "nan"), ("/Quelmo/Treadmill/Speed", "s", "fast"),
                    ("/avatar/parameters/Quelmo/Walking/Enable", "i", "1"), ("/Quelmo/Treadmill/Enable", "f", "inf")):
            self.send(*bad)
        time.sleep(1)
        self.assertEqual(self.service_value(TARGET), 6.0)
        self.target_after("/avatar/parameters/TMC_Stop", "T", expected=0.0)
        # The stored start speed is 50: held to the limit.
        self.target_after("/Quelmo/Treadmill/Enable", "T", expected=6.0)
        self.target_after("/Quelmo/Treadmill/Enable", "F", expected=0.0)
        self.service_value("root.appSettings.updateSettings({treadmill_default_startSpeed: 2})")
        self.target_after("/Quelmo/Treadmill/Enable", "T", expected=2.0)
        self.assertEqual(self.exit_codes(), [], "the app kept running")


class HostInfo(http.server.BaseHTTPRequestHandler):
    status = 200

    def do_GET(self):
        body = b'{"NAME":"VRChat-Client-Fake","OSC_PORT":0}' if self.path == "/?HOST_INFO" else b""
        self.send_response(type(self).status if self.path == "/?HOST_INFO" else 404)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class FakeVRChatSyncTest(OscTestCase):
    data_files = {"app_settings.dat": '{"driver":"VIRTUAL","treadmill_default_userSpeedLimit":6}'}

    @classmethod
    def session_env(cls):
        cls.http = http.server.ThreadingHTTPServer(("127.0.0.1", 0), HostInfo)
        threading.Thread(target=cls.http.serve_forever, daemon=True).start()
        cls.game_port = free_port()
        cls.dump_lines = []
        cls.dump = subprocess.Popen(["oscdump", "-L", str(cls.game_port)], stdout=subprocess.PIPE, text=True, bufsize=1)

        def read():
            for line in cls.dump.stdout:
                # "<timestamp> <address> <types> <values>"
                cls.dump_lines.append((time.monotonic(), line.strip().split(" ", 1)[-1]))
        threading.Thread(target=read, daemon=True).start()
        output = (f"VRC_OSC_ADDR_DISCOVERY 127.0.0.1:{cls.game_port}\\n"
                  f"VRC_OSCQUERY_ADDR_DISCOVERY 127.0.0.1:{cls.http.server_address[1]}\\n")
        return {"QUELMO_MDNS_HELPER": str(FAKE_HELPER), "FAKE_MDNS_OUTPUT": output, "FAKE_MDNS_REPEAT": "1"}

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.dump.terminate()
        cls.dump.wait(5)
        cls.dump.stdout.close()
        cls.http.shutdown()
        cls.http.server_close()

    def avatar_lines(self, since):
        return [line for at, line in list(self.dump_lines) if at > since and line.startswith("/avatar/parameters/")]

    def test_the_five_parameters_arrive_once_a_second_while_vrchat_answers(self):
        self.ready()
        self.service_value("root.treadmill.requestTarget(3)")
        expected = [
            "/avatar/parameters/Quelmo/Walking/Enable F #F",
            "/avatar/parameters/Quelmo/Treadmill/Enable T #T",
            "/avatar/parameters/Quelmo/Treadmill/Speed f 0.500000",
            "/avatar/parameters/Quelmo/Walking/Speed f 0.500000",
            "/avatar/parameters/TMC_Walk F #F",
        ]
        wait_until(lambda: self.avatar_lines(0)[-5:] == expected, 20, "the five parameters")

        with self.subTest("once a second, in order, logged at Info only when a value changed"):
            since = time.monotonic()
            info_before = self.log_text().count("[INFO] [OSC] Sending")
            time.sleep(3.5)
            lines = self.avatar_lines(since)
            self.assertIn(len(lines), range(15, 21), lines)
            start = lines.index(expected[0])
            self.assertEqual(lines[start:start + 5], expected)
            self.assertEqual(self.log_text().count("[INFO] [OSC] Sending"), info_before)

        with self.subTest("an int for a boolean parameter"):
            self.send("/avatar/parameters/Quelmo/Walking/Enable", "i", "1")
            since = time.monotonic()
            time.sleep(2.5)
            lines = self.avatar_lines(since)
            for parameter in expected:
                self.assertIn(parameter, lines)

        with self.subTest("VRChat answers 404"):
            HostInfo.status = 404
            time.sleep(2.5)
            since = time.monotonic()
            log_before = self.log_text().count("[OSC] Sending")
            time.sleep(3)
            self.assertEqual(self.avatar_lines(since), [])
            self.assertEqual(self.log_text().count("[OSC] Sending"), log_before)
        self.assertEqual(self.exit_codes(), [], "the app kept running")
