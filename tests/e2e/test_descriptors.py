"""Nothing of ours reaches another process. After the update check's exchange with a loopback
release server (the HTTP client has made its sockets by then), with the settings window opened
after it, the WebSocket API and the OSC server started, no process the app started (WebKit's
processes, the mDNS helper) holds a socket or a file that the app holds, one kind of descriptor
at a time; the helper holds only the pipe it is handed as its output. Switched off in the
settings, the API's port is free at once, and switched on again it takes it back."""
import json
import os
import re
import socket
import stat
import unittest
from pathlib import Path

from harness import ShellTestCase, descendants, free_port, wait_until
from release_server import ReleaseServer, program_copy
from ws_peers import FakeOverlay, connect_when_up

PORT = free_port()
O_CLOEXEC = 0o2000000
LISTEN, ESTABLISHED = "0A", "01"
SETTINGS_VIEW = "document.querySelector('app-root').shadowRoot.querySelector('app-settings-view')"


def sockets():
    """Every socket of this network namespace by inode: (kind, local (ip, port), remote, state)."""
    found = {}
    for kind in ("tcp", "udp"):
        for line in Path(f"/proc/net/{kind}").read_text().splitlines()[1:]:
            fields = line.split()
            found[fields[9]] = (kind, address(fields[1]), address(fields[2]), fields[3])
    for line in Path("/proc/net/unix").read_text().splitlines()[1:]:
        fields = line.split()
        found[fields[6]] = ("unix", None, None, fields[5])
    return found


def address(text):
    ip, port = text.split(":")
    return socket.inet_ntoa(bytes.fromhex(ip)[::-1]), int(port, 16)


def descriptors(pid):
    """The process's descriptors: fd -> (identity, what it names, close-on-exec). A socket or a
    pipe is named by its inode, a file by its device and inode."""
    held = {}
    for entry in Path(f"/proc/{pid}/fd").iterdir():
        try:
            target = os.readlink(entry)
            flags = next(line for line in (Path(f"/proc/{pid}/fdinfo") / entry.name).read_text().splitlines()
                         if line.startswith("flags:"))
            info = os.stat(entry)
        except (OSError, StopIteration):
            continue  # closed meanwhile
        if kind := re.match(r"(socket|pipe):\[(\d+)\]$", target):
            identity = (kind[1], kind[2])
        elif stat.S_ISREG(info.st_mode):
            identity = ("file", info.st_dev, info.st_ino)
        else:
            identity = ("other", target)
        held[int(entry.name)] = (identity, target, bool(int(flags.split()[1], 8) & O_CLOEXEC))
    return held


def process_name(pid):
    return Path(f"/proc/{pid}/comm").read_text().strip()


class DescriptorsTest(ShellTestCase):
    """The tests run in name order on one app run."""

    data_files = {"app_settings.dat": json.dumps({"driver": "VIRTUAL", "wsApi_enabled": True, "wsApi_port": PORT})}

    @classmethod
    def session_env(cls):
        cls.releases = ReleaseServer(cls.tmp / "keys", "0.2.6")  # no newer release
        return cls.releases.app_env(cls.releases.start(), program_copy(cls.tmp / "install"))

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.releases.stop()
        if getattr(cls, "overlay", None):
            cls.overlay.end()

    def handles(self):
        return self.session.call("GET", "/window/handles")

    def in_window(self, handle):
        self.session.call("POST", "/window", {"handle": handle})

    def in_settings_window(self):
        settings = wait_until(lambda: [h for h in self.handles() if h != type(self).main][:1], 10, "the settings window")
        self.in_window(settings[0])
        wait_until(lambda: self.session.run(f"const v = {SETTINGS_VIEW}; return !!(v && v.shadowRoot)"), 20,
                   "the settings page")

    def settings_view(self, script):
        return self.session.run(f"const view = {SETTINGS_VIEW}; " + script)

    def logged_port(self, text):
        return int(wait_until(lambda: re.search(re.escape(text) + r"(\d+)", self.log_text()), 20, text)[1])

    def test_1_no_child_holds_a_descriptor_of_ours(self):
        self.wait_for_view()
        # The update check has had its exchange: the HTTP client is there, and every child
        # started from here on (the settings window's web process) could inherit its sockets.
        wait_until(lambda: "No updates found!" in self.log_text(), 20, "the update check")
        self.assertEqual(self.releases.requests, ["/latest.json"])
        type(self).main = self.session.call("GET", "/window")
        self.api_client = connect_when_up(f"ws://127.0.0.1:{PORT}/")
        self.addCleanup(self.api_client.close)
        osc_port = self.logged_port("[Core] OSC server listening on 0.0.0.0:")
        http_port = self.logged_port("[Core] OSCQuery server listening on 127.0.0.1:")
        # A WebSocket connection of the page's own (the overlays' road).
        type(self).overlay = FakeOverlay("an overlay", free_port()).start()
        outcome = self.session.run_async(
            "window.__QUELMO_IPC__.invoke('plugin:websocket|connect', {url: arguments[0], onMessage: 'quelmo://e2e'})"
            ".then(id => done(['ok', id]), e => done(['err', e]));", f"ws://127.0.0.1:{self.overlay.port}/")
        self.assertEqual(outcome[0], "ok", outcome)
        wait_until(lambda: self.overlay.paths, 10, "the page's WebSocket connection")
        # The settings window, opened as the user opens it: its page gets a web process too.
        self.click('[data-id="SETTINGS_BUTTON"]')
        self.in_settings_window()
        self.in_window(type(self).main)

        app = self.quelmo_pid()
        children = wait_until(lambda: (lambda found: found if {"WebKitWebProces", "WebKitNetworkPr", "mdns-sidecar"}
                                       <= {process_name(p) for p in found} else None)(descendants(app)),
                              20, "WebKit's processes and the mDNS helper")
        ours = descriptors(app)
        theirs = {child: descriptors(child) for child in children}
        network = sockets()

        def socket_of(kind, local=None, remote=None, state=None):
            def matches(identity, _):
                if identity[0] != "socket" or identity[1] not in network:
                    return False
                k, at, to, st = network[identity[1]]
                return (k == kind and (local is None or at == local) and (remote is None or to == remote)
                        and (state is None or st == state))
            return matches

        log_file = str(self.app_data / "logs" / "quelmo-log.log")
        helper = next(child for child in children if process_name(child) == "mdns-sidecar")
        helper_output = theirs[helper][1][0]
        rows = [
            ("the API's listener", socket_of("tcp", ("127.0.0.1", PORT), state=LISTEN)),
            ("an API client's connection", socket_of("tcp", ("127.0.0.1", PORT), state=ESTABLISHED)),
            ("the OSCQuery listener", socket_of("tcp", ("127.0.0.1", http_port), state=LISTEN)),
            ("the OSC receive socket", socket_of("udp", ("0.0.0.0", osc_port))),
            ("the OSC send socket", lambda identity, target: socket_of("udp")(identity, target)
             and network[identity[1]][1][1] != osc_port),
            ("the page's WebSocket connection", socket_of("tcp", remote=("127.0.0.1", self.overlay.port))),
            ("the local sockets (the display, D-Bus, WebKit's channels, the HTTP client's wake-up pair)",
             socket_of("unix")),
            ("the log file", lambda identity, target: target == log_file),
            ("the mDNS helper's output pipe", lambda identity, target: identity == helper_output),
        ]
        for kind, matches in rows:
            with self.subTest(kind):
                found = {fd: held for fd, held in ours.items() if matches(*held[:2])}
                self.assertTrue(found, f"the app holds {kind}")
                for fd, (identity, target, cloexec) in found.items():
                    for child, held in theirs.items():
                        kept = [f for f, h in held.items() if h[0] == identity]
                        if child == helper and kind == "the mDNS helper's output pipe":
                            self.assertEqual(kept, [1], "the helper holds its output pipe as its standard output")
                        else:
                            self.assertEqual(kept, [], f"{process_name(child)} ({child}) holds {target}")
                    self.assertTrue(cloexec, f"{target} (fd {fd}) is close-on-exec")

        with self.subTest("any socket or file"):
            # Not ours: WebKit's shared memory goes to its processes on purpose, and its memory
            # monitor keeps /proc and cgroup files open without close-on-exec, which they inherit.
            # What the app was handed as its standard streams is theirs too.
            shared = {held[0] for fd, held in ours.items() if fd > 2 and held[0][0] in ("socket", "file")
                      and not held[1].startswith(("/memfd:", "/proc/", "/sys/"))}
            for child, held in theirs.items():
                leaked = [h[1] for h in held.values() if h[0] in shared]
                self.assertEqual(leaked, [], f"{process_name(child)} ({child})")

    def test_2_the_api_switched_off_and_on_in_the_settings_frees_its_port_and_takes_it_back(self):
        self.in_settings_window()
        self.settings_view("if (view.wsApiGroupCollapsed) [...view.shadowRoot.querySelectorAll('.fluent-row.clickable')]"
                           ".find(r => r.textContent.includes('WebSocket API')).click()")
        toggle = "view.shadowRoot.querySelector('#ws-api-toggle')"
        wait_until(lambda: self.settings_view(f"return !!{toggle} && !!view.shadowRoot.querySelector('#ws-running')"),
                   10, "the API's row, running")
        self.settings_view(f"{toggle}.click()")
        wait_until(lambda: self.settings_view("return !view.shadowRoot.querySelector('#ws-running')"), 10,
                   "the API stopped")
        with socket.socket() as probe:
            self.assertNotEqual(probe.connect_ex(("127.0.0.1", PORT)), 0, "nobody listens on the port")
        self.settings_view(f"{toggle}.click()")
        client = connect_when_up(f"ws://127.0.0.1:{PORT}/", timeout=3)
        client.send(json.dumps({"command": "GetStatistics", "refId": "back"}))
        self.assertEqual(json.loads(client.receive())["refId"], "back")
        client.close()
        self.assertTrue(self.settings_view("return !!view.shadowRoot.querySelector('#ws-running')"))
        self.assertFalse(self.settings_view("return !!view.shadowRoot.querySelector('#ws-port-in-use')"))
        self.assertNotIn("Address already in use", self.log_text())
        self.assertNotIn("failed to bind", self.log_text())


if __name__ == "__main__":
    unittest.main()
