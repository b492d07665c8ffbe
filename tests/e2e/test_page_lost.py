"""The page's web process dies while someone walks: an Error line, the belt stopped, the game
given the zero pair, and the page back within 5 s. Programs the shell starts get SIGINT and
SIGTERM unblocked. Once the page is back nothing starts by itself, and a start asked of it
starts the belt again, also TMC_Start sent by the game to the OSC port it knew from before,
which the page back keeps with its OSCQuery service; so too when the page died while it ran the
quit tasks of a close request, after which the window stays usable and a second close ends the
app."""
import ctypes
import ctypes.util
import json
import os
import signal
import socket
import struct
import threading
import time
import unittest
import urllib.request
from pathlib import Path

from harness import ROOT, FakeBluezTestCase, FakeGameTestCase, descendants, free_port, wait_until
from test_belt_guard import START, STATE, STOP, FtmsGuardTestCase, api_command, osc_message
from test_pad_requests import START_FRAME

SIGNAL_BITS = (1 << (signal.SIGINT - 1)) | (1 << (signal.SIGTERM - 1))


def status_field(pid, name):
    """A field of /proc/<pid>/status; None when the process is gone."""
    try:
        lines = Path(f"/proc/{pid}/status").read_text().splitlines()
    except OSError:
        return None
    for line in lines:
        if line.startswith(name + ":"):
            return line.split(":", 1)[1].strip()
    return None


class Game:
    """VRChat's OSC input as a UDP socket on 127.0.0.1: keeps each (address, float, arrival on
    CLOCK_MONOTONIC) it receives."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.port = self.sock.getsockname()[1]
        self.received = []
        threading.Thread(target=self._receive, daemon=True).start()

    def _receive(self):
        while True:
            try:
                data = self.sock.recv(2048)
            except OSError:
                return
            address = data[:data.index(b"\0")].decode()
            self.received.append((address, struct.unpack(">f", data[-4:])[0], time.monotonic()))

    def pairs_since(self, since):
        """The (vertical, horizontal) pairs that arrived after `since`, in order."""
        axes = [(a, v) for a, v, at in self.received if at >= since]
        return [(v, h) for (va, v), (ha, h) in zip(axes[::2], axes[1::2])
                if va == "/input/Vertical" and ha == "/input/Horizontal"]

    def close(self):
        self.sock.close()


def api_target(port, speed):
    """Asks the WebSocket API on `port` for a target; True once the page took it. The page starts
    its server 3 s after it starts, later on a loaded machine: a refused connection is no answer."""
    try:
        return (api_command(port, "SetTargetSpeed", str(speed)) or {}).get("targetSpeed") == speed
    except OSError:
        return False


class XClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessage), ("pad", ctypes.c_long * 24)]


def ask_window_to_close(display, window):
    """Sends the X window WM_DELETE_WINDOW, as a window manager's close button does: the window's
    close request, with no WebDriver session needed (it ends with a lost page)."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(XEvent)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    connection = x11.XOpenDisplay(display.encode())
    if not connection:
        raise AssertionError(f"cannot open the display {display}")
    event = XEvent()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = window
    event.xclient.message_type = x11.XInternAtom(connection, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.data[0] = x11.XInternAtom(connection, b"WM_DELETE_WINDOW", 0)
    x11.XSendEvent(connection, window, 0, 0, ctypes.byref(event))
    x11.XFlush(connection)
    x11.XCloseDisplay(connection)


class PageWatch:
    """The page's web process and its start-ups, for a FakeBluezTestCase."""

    def web_processes(self):
        def started_by_recorder(entry):
            try:
                return (entry / "cmdline").read_bytes().split(b"\0")[1:2] == [str(self.recorder).encode()]
            except OSError:
                return False
        recorder = next(int(e.name) for e in Path("/proc").iterdir() if e.name.isdigit() and started_by_recorder(e))
        return [pid for pid in descendants(recorder) if status_field(pid, "Name") == "WebKitWebProces"]

    def page_starts(self):
        """How often the page has started: it logs this line from its start-up."""
        return self.log_text().count("Initializing Quelmo")

    def kill_page(self):
        """Kills the page's web process and waits for the page to start again; answers when it
        was killed (CLOCK_MONOTONIC)."""
        [web] = self.web_processes()
        starts = self.page_starts()
        killed = time.monotonic()
        os.kill(web, signal.SIGKILL)
        # WebDriver gives its session up with the page, so the page's own start-up line tells.
        wait_until(lambda: self.page_starts() > starts, 5, "the page back within 5 s")
        return killed


class PageLostTest(PageWatch, FakeBluezTestCase):
    @classmethod
    def session_env(cls):
        env = super().session_env()
        cls.game = Game()
        env.update({"QUELMO_MDNS_HELPER": str(ROOT / "tests" / "fixtures" / "fake_mdns_helper" / "fake_mdns_helper"),
                    "FAKE_MDNS_OUTPUT": f"VRC_OSC_ADDR_DISCOVERY 127.0.0.1:{cls.game.port}\\n",
                    "FAKE_MDNS_REPEAT": "1"})
        return env

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.game.close()

    def test_web_process_killed_halts_the_belt_and_the_page_comes_back(self):
        # The page's start-up hands the game input its own speed limit: the test's come after it.
        self.wait_for_view()
        for cmd, payload in [("ftms_connect", None), ("ftms_send_start", None),
                             ("ftms_send_set_target_speed", {"speed": 3.0}),
                             ("game_input_set_treadmill_max_speed", {"speed": 6.0}),
                             ("game_input_set_treadmill_speed", {"speed": 3.0}),
                             ("game_input_set_autowalk", {"enabled": True})]:
            self.assertEqual(self.invoke(cmd, payload), ["ok", None], cmd)
        wait_until(lambda: self.bluez.belt("ftms")["speed"] == 3.0, 10, "the belt at 3 km/h")
        # Walking, at whatever top speed the page handed over last: its own answer to the
        # treadmill's range may come after the test's.
        wait_until(lambda: any(vertical > 0 for vertical, _ in self.game.pairs_since(0)), 10,
                   "a walking pair at the game")
        [web] = self.web_processes()
        # What the engine starts inherits our signal mask: nothing of SIGINT and SIGTERM blocked.
        self.assertEqual(int(status_field(web, "SigBlk"), 16) & SIGNAL_BITS, 0)

        killed = self.kill_page()
        line = next(l for l in self.log_text().splitlines() if "ended with its web process" in l)
        self.assertRegex(line, r"\[quelmo_lib::shell\]\[ERROR\] The page of window \"main\" ended with its "
                               r"web process \(it crashed\)")
        self.assertNotIn(web, self.web_processes())
        self.assertEqual(len(self.web_processes()), 1)

        stops = [at for data, at in self.bluez.writes("ftms", "2ad9") if data == [0x08, 0x01]]
        self.assertTrue([at for at in stops if at >= killed], self.bluez.writes("ftms", "2ad9"))
        self.assertFalse(self.bluez.belt("ftms")["running"])
        self.assertTrue(self.bluez.peripheral("ftms")["connected"], "the halt keeps the link")
        # The avatar stands still too: the zero pair right after the loss, and no walking pair
        # since (the reloaded page feeds the belt's speed again, which is 0).
        after = self.game.pairs_since(killed)
        self.assertIn((0.0, 0.0), after)
        self.assertEqual([pair for pair in after[after.index((0.0, 0.0)):] if pair != (0.0, 0.0)], [])
        # It is the halt's, sent before the page loads again, not the reloaded page's own.
        since_loss = self.log_text().split("ended with its web process", 1)[1]
        zero_sent = since_loss.find("Sending VRC input: vertical=0, horizontal=0")
        self.assertNotEqual(zero_sent, -1)
        self.assertLess(zero_sent, since_loss.find("Initializing Quelmo"))


API_PORT = free_port()


def logged_ports(text, mark):
    """The port after `mark` in each log line that holds it."""
    return [int(line.split(mark, 1)[1].split()[0]) for line in text.splitlines() if mark in line]


class PageBackTest(PageWatch, FtmsGuardTestCase, FakeGameTestCase):
    data_files = {"app_settings.dat": json.dumps({"driver": "FTMS", "wsApi_enabled": True, "wsApi_port": API_PORT,
                                                  "gameInput_default_autowalkEnabled": True})}

    @classmethod
    def session_env(cls):
        env = super().session_env()
        cls.helper_runs = cls.tmp / "mdns-helper-runs"
        env["FAKE_MDNS_RECORD"] = str(cls.helper_runs)
        return env

    def advertised(self):
        """(OSC port, HTTP port, name) of each run of the mDNS helper that advertised the app."""
        text = self.helper_runs.read_text() if self.helper_runs.exists() else ""
        return [run[1:] for run in (json.loads(line)["argv"] for line in text.splitlines()) if len(run) == 4]

    def press(self, address, port):
        """The game presses a button parameter at the app's OSC `port` and lets it go; answers the
        moment of the press (CLOCK_MONOTONIC)."""
        pressed = time.monotonic()
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as game:
            for value in ("T", "F"):
                game.sendto(osc_message(address, value), ("127.0.0.1", port))
        return pressed

    def page_back_ready(self):
        """Whether the page loaded last has seen the treadmill connected and syncs its OSC control."""
        since_start = self.log_text().rsplit("Initializing Quelmo", 1)[1]
        return ('FTMS Treadmill Driver: State changed: {\\"connected\\":true' in since_start
                and "[INFO] [OSC] Sending" in since_start)

    def test_the_page_back_starts_nothing_by_itself_and_a_start_asked_of_it_starts_the_belt(self):
        self.wait_for_view()
        self.wait_connected()
        self.service_value("root.treadmill.requestTarget(3)")
        wait_until(lambda: self.bluez.belt("ftms")["speed"] == 3.0, 10, "the belt at 3 km/h")
        self.wait_for_value(f"{STATE}.currentSpeed", lambda v: v == 3, 5, "the page to see it")
        walking = time.monotonic()
        wait_until(lambda: any(v > 0 for _, v in self.verticals(walking)), 5, "the walking input at the game")
        # What the game knows: the OSC port, and the OSCQuery service advertised for it.
        [osc_port] = logged_ports(self.log_text(), "OSC server listening on 0.0.0.0:")
        [http_port] = logged_ports(self.log_text(), "OSCQuery server listening on 127.0.0.1:")
        known = [str(osc_port), str(http_port), "Quelmo"]
        wait_until(lambda: self.advertised() == [known], 10, "the OSCQuery service advertised")

        killed = self.kill_page()
        wait_until(lambda: not self.bluez.belt("ftms")["running"], 5, "the halt to stop the belt")
        # The new page finds the treadmill standing and leaves it so.
        time.sleep(3)
        self.assertNotIn(START, self.written(killed), "no start from the page back")
        self.assertFalse(self.bluez.belt("ftms")["running"])

        # The page back kept the OSC server: the same port, the same OSCQuery service, no new
        # advertisement.
        wait_until(lambda: f"OSC server already running on 0.0.0.0:{osc_port}: kept" in self.log_text(), 10,
                   "the page back to keep its OSC server")
        self.assertEqual(logged_ports(self.log_text(), "OSC server listening on 0.0.0.0:"), [osc_port])
        with urllib.request.urlopen(f"http://127.0.0.1:{http_port}/?HOST_INFO", timeout=5) as answer:
            self.assertEqual(json.loads(answer.read())["OSC_PORT"], osc_port)
        self.assertEqual(self.advertised(), [known])
        # Once the page is back (WebDriver went with the old page, so its log tells: the treadmill
        # seen connected, and its OSC control syncing, which it starts after it has handed over
        # its whitelist), the game's buttons at the port of before move the belt.
        wait_until(self.page_back_ready, 10, "the page back with its treadmill and OSC control")
        pressed = self.press("/avatar/parameters/TMC_Start", osc_port)
        wait_until(lambda: self.bluez.belt("ftms")["running"], 3, "TMC_Start to start the belt within 3 s")
        print(f"\nTMC_Start at the port of before started the belt in {time.monotonic() - pressed:.2f} s")
        pressed = self.press("/avatar/parameters/TMC_Stop", osc_port)
        self.first_write(pressed, STOP, 3)
        wait_until(lambda: not self.bluez.belt("ftms")["running"], 10, "TMC_Stop to stop the belt")

        # Only the page's own request moves the belt again: the lost page's hold on the belt ended
        # with the new page. The API listens again once the new page has started it.
        asked = time.monotonic()
        wait_until(lambda: api_target(API_PORT, 2), 20, "the new page to take a target through the API")
        print(f"\nthe API took the target {time.monotonic() - asked:.1f} s after it was first asked")
        wait_until(lambda: self.bluez.belt("ftms")["speed"] == 2.0, 10, "the belt at 2 km/h")
        print(f"the page back and standing; SetTargetSpeed 2 wrote {self.written(asked)}")
        self.assertIn(START, self.written(asked))


CLOSE_API_PORT = free_port()
# A quit task that never ends: the close stays under way, as with a write to a stalled folder,
# until the page is killed (long before the tasks' own 5 s limit).
HOLD_THE_CLOSE = "async (root) => root.appQuit.onAppQuit('E2E_HOLD', () => new Promise(() => {}), 1)"


class CloseThenPageLostCases(PageWatch):
    """Walking; the window's close request; the page's web process killed while its quit tasks
    run, `delays` s after the request, one app run for each. The quit tasks never ended, so the
    close ends with the page: the window stays, the page back starts nothing, a start through the
    API starts the belt, and a second close request ends the app."""
    kind = None  # the fake BlueZ's treadmill; a class also says how it waits for the connection
    delays = ()  # and which of the writes to it since a moment are starts (`starts_written`)

    def start_again(self):
        """A new app run. One that failed half-way may still run, and a new one would only hand
        over to it."""
        if len(self.exit_codes()) < len(self.start_times()):
            self.terminate()
            self.wait_for_exit(runs=len(self.start_times()))
        self.restart()

    def test_a_close_whose_page_was_lost_ends_with_the_page(self):
        for run, delay in enumerate(self.delays):
            with self.subTest(delay=delay):
                if run:
                    self.start_again()
                began = time.monotonic()
                ended = len(self.exit_codes())
                self.wait_for_view()
                self.wait_connected()
                self.service_value("root.treadmill.requestTarget(3)")
                wait_until(lambda: self.bluez.belt(self.kind)["speed"] == 3.0, 15, "the belt at 3 km/h")
                self.assertEqual(self.with_services(HOLD_THE_CLOSE), ["ok", None])
                [window] = self.x_windows("Quelmo")
                [web] = self.web_processes()
                asked = time.monotonic()
                ask_window_to_close(self.env["DISPLAY"], window)
                time.sleep(max(0.0, asked + delay - time.monotonic()))
                os.kill(web, signal.SIGKILL)
                starts = self.page_starts()
                wait_until(lambda: not self.bluez.belt(self.kind)["running"], 5, "the belt to stop")
                wait_until(lambda: self.page_starts() > starts, 5, "the page back within 5 s")
                self.assertEqual(self.x_windows("Quelmo"), [window], "the window stays open")

                time.sleep(3)
                self.assertEqual(self.starts_written(asked), [], "no start from the page back")
                self.assertFalse(self.bluez.belt(self.kind)["running"])
                self.assertEqual(len(self.exit_codes()), ended)

                wait_until(lambda: api_target(CLOSE_API_PORT, 2), 20, "the new page to take a target through the API")
                wait_until(lambda: self.bluez.belt(self.kind)["speed"] == 2.0, 15, "the belt at 2 km/h")

                ask_window_to_close(self.env["DISPLAY"], window)
                self.assertEqual(self.wait_for_exit(runs=ended + 1), 0, "the second close ends the app")
                self.assertFalse(self.bluez.belt(self.kind)["running"])
                print(f"\nkilled {delay} s after the close request: the run took {time.monotonic() - began:.1f} s")


class FtmsCloseThenPageLostTest(CloseThenPageLostCases, FtmsGuardTestCase):
    data_files = {"app_settings.dat": json.dumps({"driver": "FTMS", "wsApi_enabled": True,
                                                  "wsApi_port": CLOSE_API_PORT})}
    kind = "ftms"
    delays = (0.03, 0.1, 0.2)

    def starts_written(self, since):
        return [text for text in self.written(since) if text == START]


class WalkingPadCloseThenPageLostTest(CloseThenPageLostCases, FakeBluezTestCase):
    data_files = {"app_settings.dat": json.dumps({"driver": "WALKINGPAD", "wsApi_enabled": True,
                                                  "wsApi_port": CLOSE_API_PORT})}
    kind = "walkingpad"
    delays = (0.1,)

    def wait_connected(self):
        self.wait_for_value("root.walkingPad.connected.value", lambda v: v == "CONNECTED", 20, "the WalkingPad")
        self.wait_for_value(f"{STATE}.deviceSpeedRange.max", lambda v: v == 10, 10, "the speed range")

    def starts_written(self, since):
        return [at for data, at in self.bluez.writes("walkingpad", "fe02")
                if at > since and bytes(data).hex(" ") == START_FRAME]


if __name__ == "__main__":
    unittest.main()
