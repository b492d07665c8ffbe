#!/usr/bin/python3
# The real mDNS helper on a machine without the Avahi daemon, under quelmo-console: over a
# minute the helper writes at most one line on its standard error, and the log has exactly one
# Warn line that names Avahi and says what it means for the game. The daemon is missing in both
# ways a desktop meets: no system bus at all, and a system bus on which nobody owns Avahi's name.
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

BUILD = os.environ.get("QUELMO_BINARY_DIR", os.path.join(os.path.dirname(__file__), "../../../build/debug"))
SIDECAR = os.path.join(BUILD, "resources", "mdns-sidecar")
CONSOLE = os.path.join(BUILD, "tests", "tools", "quelmo-console")
WATCHED = 60.0

WARNING = ("[lullmerevr_oscquery::mdns_sidecar][WARN] mDNS is unavailable because the Avahi daemon is not running: "
           "VRChat will not be found on its own, and the OSC server is not advertised to it. Start the daemon "
           "(sudo systemctl enable --now avahi-daemon); the README's section \"Pointing it at the game\" says more")


class WithoutAvahi(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="quelmo-no-avahi-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        socket_path = os.path.join(self.dir, "bus")
        self.bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--address=unix:path=" + socket_path],
                                    stderr=subprocess.DEVNULL)
        self.addCleanup(self.bus.wait)
        self.addCleanup(self.bus.terminate)
        deadline = time.monotonic() + 10
        while not os.path.exists(socket_path) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.system_buses = {"no system bus": "unix:path=" + os.path.join(self.dir, "absent"),
                             "no daemon on the system bus": "unix:path=" + socket_path}

    def start_console(self, name, system_bus):
        log = open(os.path.join(self.dir, name.replace(" ", "-") + ".log"), "w+")
        self.addCleanup(log.close)
        env = dict(os.environ, QUELMO_MDNS_HELPER=SIDECAR, DBUS_SYSTEM_BUS_ADDRESS=system_bus,
                   XDG_DATA_HOME=os.path.join(self.dir, name.replace(" ", "-")))
        console = subprocess.Popen([CONSOLE], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=log, env=env)
        self.addCleanup(self.end, console)
        # The server's start runs the helper again, in its advertising form.
        console.stdin.write((json.dumps({"cmd": "start_osc_server", "args": {"serviceName": "Quelmo Test"}}) + "\n")
                            .encode())
        console.stdin.flush()
        # Events come on the same lines; the answer is the line with a result or an error.
        answer = {}
        while "result" not in answer and "error" not in answer:
            line = console.stdout.readline()
            self.assertTrue(line, "the console ended")
            answer = json.loads(line)
        self.assertIn("result", answer, answer)
        return console, log

    @staticmethod
    def end(console):
        if console.poll() is None:
            console.kill()
            console.wait()
        for stream in (console.stdin, console.stdout):
            if not stream.closed:
                stream.close()

    def test_a_minute_without_the_daemon_gives_one_warning_and_no_stream_of_helper_lines(self):
        started = {name: self.start_console(name, bus) for name, bus in self.system_buses.items()}
        time.sleep(WATCHED)
        for name, (console, log) in started.items():
            console.stdin.close()
            console.wait(15)
            log.seek(0)
            lines = log.read().splitlines()
            with self.subTest(name):
                helper_lines = [line for line in lines if line.startswith("mdns-sidecar:")]
                self.assertLessEqual(len(helper_lines), 1, helper_lines)
                warnings = [line for line in lines if "[WARN]" in line and "Avahi" in line]
                self.assertEqual(len(warnings), 1, warnings)
                self.assertTrue(warnings[0].endswith(WARNING), warnings[0])
                self.assertFalse([line for line in lines if "ended unexpectedly" in line], "the helper kept running")


if __name__ == "__main__":
    if not os.path.exists(CONSOLE):
        print("skipped: quelmo-console is not built")
        sys.exit(77)
    unittest.main()
