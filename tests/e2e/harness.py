"""Drives the real quelmo window: a private X server (Xvfb), WebKitWebDriver, and quelmo
started by the driver with its own data folder. Scenarios subclass ShellTestCase and talk to
the page through `run_async` (a script that calls `done(value)`), or to the page's services
through `with_services` (the page's entry module, imported again, gives the same instance).

A class may prepare the application data folder (`data_files`) and restart the program on the
same folder (`restart`); every exit code of the program is recorded (`wait_for_exit`). Elements
inside the views' shadow roots are found with `deep_rect`; `pointer` sends real pointer input
(WebDriver actions, delivered through the window's own event path), and `window_picture` keeps
a PNG of the window (WebDriver's screenshot, or the X server's picture of the window where
WebDriver does not answer). `x_windows` finds top-level windows, such as dialogs, by title.

Environment: QUELMO_BIN names the program (default build/debug/quelmo).
"""
import base64
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
APP_ORIGIN = "quelmo://localhost"


# Finds the first element matching a selector in a root or in any shadow root below it.
DEEP_QUERY = """
    const deepQuery = (root, selector) => {
        const direct = root.querySelector(selector);
        if (direct) return direct;
        for (const element of root.querySelectorAll('*')) {
            if (element.shadowRoot) {
                const found = deepQuery(element.shadowRoot, selector);
                if (found) return found;
            }
        }
        return null;
    };
"""


def quelmo_binary() -> str:
    return os.environ.get("QUELMO_BIN", str(ROOT / "build" / "debug" / "quelmo"))


def free_port() -> int:
    """A loopback port that nothing listens on: bound, read back and closed again."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(check, timeout=20.0, what="condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = check()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError(f"timed out waiting for {what}")


def descendants(pid):
    """The pids of the processes below `pid`, at any depth."""
    children = {}
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            parent = int((entry / "stat").read_text().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            continue
        children.setdefault(parent, []).append(int(entry.name))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


class Display:
    """A private Xvfb display."""

    def __init__(self):
        self.number = None
        self.process = None

    def start(self):
        read_fd, write_fd = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as pipe:
            self.number = pipe.readline().strip()
        if not self.number:
            raise RuntimeError("Xvfb did not start")
        return f":{self.number}"

    def stop(self):
        if self.process:
            self.process.terminate()
            self.process.wait(10)

    def env(self):
        """What a client needs to find this display."""
        return {"DISPLAY": f":{self.number}"}


class WaylandDisplay:
    """A private headless Weston compositor; GDK is told to use it and no X display is left to
    fall back on."""

    SOCKET = "wayland-quelmo"

    def __init__(self):
        self.runtime_dir = None
        self.process = None

    def start(self):
        self.runtime_dir = Path(tempfile.mkdtemp(prefix="quelmo-wayland-"))
        self.runtime_dir.chmod(0o700)
        socket_path = self.runtime_dir / self.SOCKET
        self.process = subprocess.Popen(
            ["weston", "--backend=headless-backend.so", f"--socket={self.SOCKET}", "--idle-time=0",
             "--shell=desktop-shell.so"],
            env=dict(os.environ, XDG_RUNTIME_DIR=str(self.runtime_dir)),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(socket_path.exists, 10, "Weston's socket")

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            self.process.wait(10)
        if self.runtime_dir:
            shutil.rmtree(self.runtime_dir, ignore_errors=True)

    def env(self):
        return {"WAYLAND_DISPLAY": self.SOCKET, "XDG_RUNTIME_DIR": str(self.runtime_dir),
                "GDK_BACKEND": "wayland"}


class Session:
    """One WebDriver session on a freshly started quelmo."""

    def __init__(self, env, log_path, binary=None):
        self.env = env
        self.port = free_port()
        self.log = open(log_path, "a")
        self.driver = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}"], env=env,
                                       stdout=self.log, stderr=subprocess.STDOUT)
        self.base = f"http://127.0.0.1:{self.port}"
        wait_until(self._driver_up, 10, "WebKitWebDriver")
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary or quelmo_binary(), "args": ["--debug"]}}}}
        self.id = self._call("POST", "/session", caps)["sessionId"]

    def _driver_up(self):
        try:
            urllib.request.urlopen(self.base + "/status", timeout=1)
            return True
        except (urllib.error.URLError, ConnectionError):
            return False

    def _call(self, method, path, body=None, timeout=60):
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as response:
                return json.loads(response.read())["value"]
        except urllib.error.HTTPError as error:
            raise AssertionError(f"WebDriver {method} {path}: {error.read().decode()}") from None

    def call(self, method, path, body=None, timeout=60):
        return self._call(method, f"/session/{self.id}{path}", body, timeout)

    def run_async(self, script, *args):
        """Runs `script` in the page with `args` and `done`; returns what it passed to done."""
        body = "const done = arguments[arguments.length - 1];\n" + script
        return self.call("POST", "/execute/async", {"script": body, "args": list(args)})

    def run(self, script, *args):
        return self.call("POST", "/execute/sync", {"script": script, "args": list(args)})

    def navigate(self, url):
        self.call("POST", "/url", {"url": url})

    def url(self):
        return self.call("GET", "/url")

    def close(self):
        try:
            self._call("DELETE", f"/session/{self.id}")
        except Exception:
            pass
        self.driver.terminate()
        try:
            self.driver.wait(10)
        except subprocess.TimeoutExpired:
            self.driver.kill()
        self.log.close()


# Runs quelmo as the browser binary of WebKitWebDriver, noting the wall-clock time of each start
# and the exit code of each run in files; a termination signal is handed on, so quelmo takes its
# own stop path.
EXIT_RECORDER = """#!/bin/sh
date +%s.%N >> "$QUELMO_E2E_STARTS"
"$QUELMO_E2E_BIN" "$@" &
child=$!
trap 'kill -TERM "$child" 2>/dev/null' TERM INT HUP
while :; do
    wait "$child"
    code=$?
    kill -0 "$child" 2>/dev/null || break
done
echo "$code" >> "$QUELMO_E2E_EXITS"
exit "$code"
"""


class ShellTestCase(unittest.TestCase):
    """Starts a display once per class and a quelmo session per test class."""

    # Files to put into the application data folder before the first start: name -> text.
    data_files = {}
    # The display the window is shown on.
    display_kind = Display

    @classmethod
    def setUpClass(cls):
        cls.tmp = Path(tempfile.mkdtemp(prefix="quelmo-e2e-"))
        cls.display = cls.display_kind()
        cls.display.start()
        cls.fake_bin = cls.tmp / "bin"
        cls.fake_bin.mkdir()
        cls.opened_file = cls.tmp / "opened.txt"
        # The system opener is replaced by one that records its arguments.
        opener = cls.fake_bin / "xdg-open"
        opener.write_text(f'#!/bin/sh\nprintf "%s\\n" "$@" >> "{cls.opened_file}"\n')
        opener.chmod(0o755)
        cls.exits_file = cls.tmp / "exits.txt"
        cls.starts_file = cls.tmp / "starts.txt"
        cls.recorder = cls.tmp / "quelmo-recorded"
        cls.recorder.write_text(EXIT_RECORDER)
        cls.recorder.chmod(0o755)
        cls.env = dict(os.environ, XDG_DATA_HOME=str(cls.tmp / "data"),
                       PATH=f"{cls.fake_bin}:{os.environ['PATH']}",
                       QUELMO_E2E_BIN=quelmo_binary(), QUELMO_E2E_EXITS=str(cls.exits_file),
                       QUELMO_E2E_STARTS=str(cls.starts_file))
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "GDK_BACKEND"):
            cls.env.pop(name, None)
        cls.env.update(cls.display.env())
        # No accessibility bus: GTK would start its launcher, which outlives the test.
        cls.env["NO_AT_BRIDGE"] = "1"
        cls.env.update(cls.session_env())
        cls.app_data = cls.tmp / "data" / "app.quelmo.desktop"
        cls.app_data.mkdir(parents=True)
        for name, text in cls.data_files.items():
            (cls.app_data / name).write_text(text)
        cls.session = None
        cls.start_session()

    @classmethod
    def session_env(cls):
        """More environment for quelmo (a fake service's address, say); called once, before the
        first start."""
        return {}

    @classmethod
    def start_session(cls):
        cls.session = Session(cls.env, cls.tmp / "webdriver.log", binary=str(cls.recorder))
        wait_until(lambda: cls.session.run("return !!window.__QUELMO_IPC__ && document.readyState === 'complete'"),
                   30, "the page")

    @classmethod
    def tearDownClass(cls):
        if cls.session:
            cls.session.close()
        cls.display.stop()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def exit_codes(self):
        """The exit codes of every quelmo run of this class that has ended, in order."""
        text = self.exits_file.read_text() if self.exits_file.exists() else ""
        return [int(line) for line in text.split()]

    @classmethod
    def start_times(cls):
        """The wall-clock time (time.time()) at which each quelmo run of this class began."""
        return [float(line) for line in cls.starts_file.read_text().split()]

    def recorder_pid(self):
        """The process of the recorder that runs quelmo now (quelmo is its one child)."""
        for entry in Path("/proc").iterdir():
            try:
                argv = (entry / "cmdline").read_bytes().split(b"\0")
            except OSError:
                continue
            if len(argv) > 1 and argv[1] == str(self.recorder).encode():
                return int(entry.name)
        raise AssertionError("quelmo is not running")

    def quelmo_pid(self):
        """The pid of the running quelmo itself (the recorder's child)."""
        recorder = str(self.recorder_pid())
        for entry in Path("/proc").iterdir():
            try:
                fields = (entry / "stat").read_text().rsplit(")", 1)[1].split()
            except (OSError, IndexError):
                continue
            if fields[1] == recorder:
                return int(entry.name)
        raise AssertionError("quelmo is not running")

    def terminate(self):
        """Sends SIGTERM to the running quelmo (through its recorder, which hands it on)."""
        os.kill(self.recorder_pid(), signal.SIGTERM)

    def wait_for_exit(self, runs=1, timeout=10.0):
        """Waits until `runs` quelmo runs have ended; returns the last exit code."""
        wait_until(lambda: len(self.exit_codes()) >= runs, timeout, "quelmo to exit")
        return self.exit_codes()[runs - 1]

    def restart(self):
        """Ends the running quelmo (if it still runs) and starts a new one on the same data folder."""
        type(self).session.close()
        type(self).start_session()

    def wait_for_view(self, tag="app-main-view", timeout=20.0):
        """Waits until the page's start-up has finished and app-root shows `tag`."""
        wait_until(lambda: self.session.run(
            "const r = document.querySelector('app-root');"
            "return !!(r && r.shadowRoot && r.shadowRoot.querySelector(arguments[0]))", tag), timeout, tag)

    def with_services(self, body, *args):
        """Runs the async function `body` (text of `async (root, ...args) => ...`) with the page's
        services; returns ("ok", value) or ("err", text)."""
        return self.session.run_async("""
            const [body, args] = [arguments[0], arguments[1]];
            const entry = document.querySelector('script[type=module][src]').src;
            import(entry)
              .then(module => (0, eval)(body)(module.root, ...args))
              .then(v => done(['ok', v === undefined ? null : v]), e => done(['err', String(e)]));
        """, body, list(args))

    def invoke(self, cmd, payload=None):
        """Calls a command from the page; returns ("ok", value) or ("err", value)."""
        return self.session.run_async(
            "window.__QUELMO_IPC__.invoke(arguments[0], arguments[1] ?? {})"
            ".then(v => done(['ok', v]), e => done(['err', e]));", cmd, payload)

    def deep_rect(self, selector):
        """The viewport box {x, y, width, height} of the first element matching `selector` in the
        page or any shadow root below it, or None."""
        return self.session.run(DEEP_QUERY + """
            const found = deepQuery(document, arguments[0]);
            if (!found) return null;
            const r = found.getBoundingClientRect();
            return {x: r.x, y: r.y, width: r.width, height: r.height};""", selector)

    def deep_centre(self, selector):
        rect = self.deep_rect(selector)
        if rect is None:
            raise AssertionError(f"no element matches {selector}")
        return rect["x"] + rect["width"] / 2, rect["y"] + rect["height"] / 2

    def pointer(self, *steps):
        """Sends one sequence of real pointer input. Steps: ("move", x, y) in viewport pixels,
        ("down",), ("up",), ("pause", ms)."""
        actions = []
        for step in steps:
            if step[0] == "move":
                actions.append({"type": "pointerMove", "x": int(round(step[1])), "y": int(round(step[2])),
                                "origin": "viewport", "duration": 50})
            elif step[0] in ("down", "up"):
                actions.append({"type": "pointer" + step[0].capitalize(), "button": 0})
            elif step[0] == "pause":
                actions.append({"type": "pause", "duration": step[1]})
            else:
                raise ValueError(step)
        self.session.call("POST", "/actions", {"actions": [{
            "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": actions}]})
        self.session.call("DELETE", "/actions")

    def click(self, selector):
        """Moves the pointer onto the element's centre, presses and releases it there."""
        x, y = self.deep_centre(selector)
        self.pointer(("move", x, y), ("down",), ("pause", 80), ("up",))

    def x_windows(self, name):
        """Ids of the X windows whose title is `name` (xdotool)."""
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{name}$"], env=self.env,
                               capture_output=True, text=True)
        return [int(line) for line in found.stdout.split()]

    def window_picture(self, path, webdriver_timeout=10):
        """Keeps a PNG of the main window at `path`; returns how it was taken ("webdriver" or
        "x-server")."""
        try:
            data = self.session.call("GET", "/screenshot", timeout=webdriver_timeout)
            Path(path).write_bytes(base64.b64decode(data))
            return "webdriver"
        except Exception:
            pass
        ids = self.x_windows("Quelmo")
        if not ids:
            raise AssertionError("the main window is not on the X server")
        subprocess.run(["import", "-window", str(ids[0]), f"png:{path}"], env=self.env, check=True, timeout=30)
        return "x-server"

    def log_text(self):
        path = Path(self.env["XDG_DATA_HOME"]) / "app.quelmo.desktop" / "logs" / "quelmo-log.log"
        return path.read_text() if path.exists() else ""


class FakeBluez:
    """The fake BlueZ of tests/fixtures/fake_bluez on a private bus, and its control interface;
    its launcher stops both when its stdin closes."""

    def __init__(self):
        launcher = ROOT / "tests" / "fixtures" / "fake_bluez" / "start_fake_bluez.py"
        self.launcher = subprocess.Popen(["/usr/bin/python3", str(launcher)], stdin=subprocess.PIPE,
                                         stdout=subprocess.PIPE, text=True)
        self.address = self.launcher.stdout.readline().strip()
        if not self.address:
            raise RuntimeError("the fake BlueZ did not start")
        import dbus  # Debian's python3-dbus
        self._dbus = dbus
        bus = dbus.bus.BusConnection(self.address)
        self.control = dbus.Interface(bus.get_object("org.bluez", "/com/quelmo/FakeBluez"),
                                      "com.quelmo.FakeBluez1")

    def writes(self, kind, uuid):
        """The accepted writes as (list of bytes, CLOCK_MONOTONIC seconds at arrival)."""
        return [([int(b) for b in data], float(at)) for data, _, at in self.control.GetWrites(kind, uuid)]

    def belt(self, kind):
        return {str(k): v for k, v in self.control.GetBelt(kind).items()}

    def peripheral(self, kind):
        return {str(k): v for k, v in self.control.GetPeripheral(kind).items()}

    def notify(self, kind, uuid, data):
        return bool(self.control.Notify(kind, uuid, self._dbus.ByteArray(bytes(data))))

    def stop(self):
        self.launcher.stdin.close()
        self.launcher.wait(10)
        self.launcher.stdout.close()


class FakeBluezTestCase(ShellTestCase):
    """A ShellTestCase whose quelmo talks to the fake BlueZ (DBUS_SYSTEM_BUS_ADDRESS)."""

    @classmethod
    def session_env(cls):
        cls.bluez = FakeBluez()
        return {"DBUS_SYSTEM_BUS_ADDRESS": cls.bluez.address}

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.bluez.stop()

    def service_value(self, expression):
        """Evaluates `expression` (text, with `root` in scope) in the page; returns its value."""
        outcome = self.with_services(f"async (root) => {expression}")
        self.assertEqual(outcome[0], "ok", outcome)
        return outcome[1]

    def wait_for_value(self, expression, predicate, timeout, what):
        """Polls `expression` in the page until `predicate` holds; returns the last value."""
        last = []

        def check():
            last[:] = [self.service_value(expression)]
            return predicate(last[0])
        try:
            wait_until(check, timeout, what)
        except AssertionError:
            raise AssertionError(f"timed out waiting for {what}; last value {last[0] if last else None!r}") from None
        return last[0]


class FakeGameTestCase(FakeBluezTestCase):
    """A FakeBluezTestCase with the simulated game (tests/fixtures/fake_game) announced to quelmo
    through the fake mDNS helper, as `game`."""

    @classmethod
    def session_env(cls):
        sys.path.insert(0, str(ROOT / "tests" / "fixtures" / "fake_game"))
        from fake_game import FakeGame
        env = super().session_env()
        cls.game = FakeGame(cls.tmp / "game-announcement").start()
        env.update(cls.game.helper_env())
        return env

    @classmethod
    def tearDownClass(cls):
        cls.game.stop()
        super().tearDownClass()

    def verticals(self, since):
        """(arrival, value) of each forward input the game received after `since`."""
        return [(d.arrived, d.message[1][0]) for d in self.game.received("/input/Vertical")
                if d.arrived >= since and d.message[1]]

    def zero_pair_at(self, since):
        """The arrival of the first zero pair (/input/Vertical 0, then /input/Horizontal 0) after
        `since`, or None."""
        # The axes only: an avatar parameter that changed meanwhile may go out between the two.
        axes = [(d.arrived, d.message) for d in self.game.received()
                if d.arrived >= since and d.message and d.message[0].startswith("/input/")]
        for (at, first), (_, second) in zip(axes, axes[1:]):
            if first == ("/input/Vertical", [0.0]) and second == ("/input/Horizontal", [0.0]):
                return at
        return None
