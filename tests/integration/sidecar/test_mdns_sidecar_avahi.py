#!/usr/bin/python3
# The real mDNS helper (resources/mdns-sidecar) against a real Avahi daemon.
#
# Avahi's pid file lives in the fixed /run/avahi-daemon, so the daemon runs as root in a mount
# namespace of its own (a tmpfs on /run) and, so that nothing leaves this machine or meets
# another test's daemon, in a network namespace of its own with only the loopback interface. A
# private dbus-daemon is its system bus. Without root (or without namespaces) the test skips.
import json
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

SKIP = 77
BUILD = os.environ.get("QUELMO_BINARY_DIR", os.path.join(os.path.dirname(__file__), "../../../build/debug"))
SIDECAR = os.path.join(BUILD, "resources", "mdns-sidecar")
CONSOLE = os.path.join(BUILD, "tests", "tools", "quelmo-console")

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../fixtures"))
import private_bus  # noqa: E402  (tests/fixtures/private_bus.py)

AVAHI_CONFIG = """[server]
host-name=quelmo-test
use-ipv4=yes
use-ipv6=no
allow-interfaces=lo
enable-dbus=yes
ratelimit-interval-usec=1000000
ratelimit-burst=1000
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
[reflector]
[rlimits]
"""


def read_line(stream, limit):
    """One line of a child's output, or None within `limit` seconds."""
    deadline = time.monotonic() + limit
    line = b""
    while time.monotonic() < deadline:
        ready, _, _ = select.select([stream], [], [], max(0.0, deadline - time.monotonic()))
        if not ready:
            break
        byte = os.read(stream.fileno(), 1)
        if not byte:
            break
        if byte == b"\n":
            return line.decode()
        line += byte
    return None


def browse(service_type, deadline):
    """avahi-browse's resolved records of a type, as (name, address, port) tuples; an empty set
    when the browse does not end by `deadline` (a busy machine), so waits bound their whole."""
    return {(name, fields[7], int(fields[8])) for name, fields in browse_lines(service_type, deadline, "-rpt")
            if fields[0] == "=" and len(fields) >= 9}


def browse_names(service_type, deadline):
    """The names of a type's services, without resolving them; None when the browse does not end
    by `deadline`."""
    lines = browse_lines(service_type, deadline, "-pt")
    return None if lines is None else {name for name, fields in lines if fields[0] == "+"}


def browse_lines(service_type, deadline, options):
    try:
        out = subprocess.run(["avahi-browse", options, service_type], capture_output=True, text=True,
                             timeout=max(0.5, deadline - time.monotonic())).stdout
    except subprocess.TimeoutExpired:
        return None if options == "-pt" else []
    found = []
    for line in out.splitlines():
        fields = line.split(";")
        if len(fields) >= 4:
            found.append((fields[3].replace("\\032", " "), fields))
    return found


def eventually(check, limit=10.0):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        value = check()
        if value:
            return value
        time.sleep(0.2)
    return check()


def within(limit):
    """A deadline `limit` seconds from now, for a whole wait of several browses."""
    return time.monotonic() + limit


class AvahiSidecar(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="quelmo-avahi-")
        config, socket_path = private_bus.write_config(cls.dir)
        with open(os.path.join(cls.dir, "avahi.conf"), "w") as f:
            f.write(AVAHI_CONFIG)
        os.environ["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + socket_path
        cls.bus = subprocess.Popen(["dbus-daemon", "--nofork", "--config-file=" + config],
                                   stderr=subprocess.DEVNULL)
        eventually(lambda: os.path.exists(socket_path), 5)
        cls.children = []
        cls.avahi = None

    @classmethod
    def start_avahi(cls):
        cls.avahi = subprocess.Popen(["avahi-daemon", "-f", os.path.join(cls.dir, "avahi.conf"), "--no-chroot",
                                      "--no-drop-root", "--no-rlimits", "--no-proc-title"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        ok = eventually(lambda: subprocess.run(["avahi-browse", "-at"], capture_output=True, timeout=10).returncode == 0)
        assert ok, "avahi-daemon did not come up"

    @classmethod
    def tearDownClass(cls):
        for child in cls.children + [cls.avahi, cls.bus]:
            if child is not None and child.poll() is None:
                child.kill()
                child.wait()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def withdrawn(self, name, limit=30.0):
        """Whether the name leaves the _oscjson._tcp browse within `limit` (the name is all that
        is needed: no resolving, which is what takes long on a busy machine)."""
        until = within(limit)

        def gone():
            names = browse_names("_oscjson._tcp", until)
            return names is not None and name not in names
        return eventually(gone, limit)

    def spawn(self, argv, **kwargs):
        child = subprocess.Popen(argv, **kwargs)
        self.children.append(child)
        return child

    def test_1_discovery_waits_for_the_daemon_says_when_it_comes_and_reports_vrchat(self):
        helper = self.spawn([SIDECAR, str(os.getpid())], stdout=subprocess.PIPE)
        self.assertEqual(read_line(helper.stdout, 5), "MDNS_UNAVAILABLE NO_DAEMON")
        self.assertIsNone(helper.poll(), "the helper waits for an absent daemon")
        self.start_avahi()
        self.assertEqual(read_line(helper.stdout, 15), "MDNS_AVAILABLE")
        self.spawn(["avahi-publish", "-s", "VRChat-Client-TEST", "_osc._udp", "9000"])
        self.spawn(["avahi-publish", "-s", "Not-VRChat", "_osc._udp", "9999"])
        self.assertEqual(read_line(helper.stdout, 15), "VRC_OSC_ADDR_DISCOVERY 127.0.0.1:9000")
        # Repeated while it is there.
        self.assertEqual(read_line(helper.stdout, 7), "VRC_OSC_ADDR_DISCOVERY 127.0.0.1:9000")
        helper.send_signal(signal.SIGTERM)
        self.assertEqual(helper.wait(5), 1)

    def test_2_advertising_form_is_seen_and_withdrawn(self):
        if self.avahi is None:
            self.start_avahi()
        helper = self.spawn([SIDECAR, str(os.getpid()), "9100", "9101", "Quelmo Test"], stdout=subprocess.PIPE)
        until = within(30)
        self.assertTrue(eventually(lambda: ("Quelmo Test", "127.0.0.1", 9101) in browse("_oscjson._tcp", until), 30))
        self.assertTrue(eventually(lambda: ("Quelmo Test", "127.0.0.1", 9100) in browse("_osc._udp", until), 30))
        helper.send_signal(signal.SIGTERM)
        self.assertEqual(helper.wait(5), 1)
        self.assertTrue(self.withdrawn("Quelmo Test"))

    def test_3_ends_within_a_second_of_its_parent(self):
        parent = self.spawn(["sleep", "600"])
        helper = self.spawn([SIDECAR, str(parent.pid)], stdout=subprocess.DEVNULL)
        time.sleep(0.5)
        self.assertIsNone(helper.poll())
        parent.kill()
        started = time.monotonic()
        helper.wait(5)
        self.assertLess(time.monotonic() - started, 1.0)
        parent.wait()

    def test_4_the_app_advertises_its_server_until_it_stops(self):
        if self.avahi is None:
            self.start_avahi()
        env = dict(os.environ, QUELMO_MDNS_HELPER=SIDECAR)
        app = self.spawn([CONSOLE], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)

        def call(name, args):
            app.stdin.write((json.dumps({"cmd": name, "args": args}) + "\n").encode())
            app.stdin.flush()
            while True:
                line = read_line(app.stdout, 20)
                self.assertIsNotNone(line)
                answer = json.loads(line)
                if "result" in answer or "error" in answer:
                    return answer

        started = call("start_osc_server", {"serviceName": "Quelmo Test"})
        osc_port = int(started["result"].split(":")[1])
        http_port = None
        mark = "[Core] OSCQuery server listening on 127.0.0.1:"
        while http_port is None:
            line = read_line(app.stderr, 10)
            self.assertIsNotNone(line)
            if mark in line:
                http_port = int(line.split(mark)[1])
        until = within(30)
        self.assertTrue(eventually(lambda: ("Quelmo Test", "127.0.0.1", http_port) in browse("_oscjson._tcp", until),
                                   30))
        self.assertTrue(eventually(lambda: ("Quelmo Test", "127.0.0.1", osc_port) in browse("_osc._udp", until), 30))
        self.assertEqual(call("stop_osc_server", {}), {"result": None})
        self.assertTrue(self.withdrawn("Quelmo Test"))
        app.stdin.close()
        app.wait(10)


def usage_cases():
    """Exactly the two argument forms; anything else is a usage error."""
    failures = 0
    for args in ([], ["1", "2"], ["x"], ["1", "9000", "9001"], ["1", "70000", "1", "n"], ["1", "1", "1", "n", "extra"]):
        result = subprocess.run([SIDECAR] + args, capture_output=True, text=True, timeout=5)
        if result.returncode != 2 or "usage" not in result.stderr:
            print("usage case", args, "gave", result.returncode, result.stderr, file=sys.stderr)
            failures += 1
    return failures


def main():
    if "--inside" not in sys.argv:
        if usage_cases():
            return 1
        if os.geteuid() != 0 or not shutil.which("avahi-daemon") or not shutil.which("unshare"):
            print("skipped: needs root, avahi-daemon and unshare")
            return SKIP
        # A mount namespace (private /run) and a network namespace (loopback only).
        probe = subprocess.run(["unshare", "-m", "-n", "true"], capture_output=True)
        if probe.returncode != 0:
            print("skipped: namespaces not available:", probe.stderr.decode().strip())
            return SKIP
        return subprocess.run(["unshare", "-m", "-n", "--propagation", "private", sys.executable, __file__,
                               "--inside"]).returncode
    subprocess.run(["mount", "-t", "tmpfs", "tmpfs", "/run"], check=True)
    os.makedirs("/run/avahi-daemon", exist_ok=True)
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    suite = unittest.TestLoader().loadTestsFromTestCase(AvahiSidecar)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
