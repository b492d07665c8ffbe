"""The whole application for the whole-road benchmarks: quelmo started directly (no WebDriver,
whose automation would add its own work) on a private Xvfb display, with the fake BlueZ's FTMS
treadmill on a private system bus and the fake game announced through the fake mDNS helper. As
in the e2e harness there is no session bus: GLib launches one for the display (dbus-launch),
which ends with it. (A session bus of the benchmark's own would let the WebKit processes start
the accessibility bus, which outlives the run and can hold up the next GTK program.) The
display and the fake BlueZ come from the e2e harness, the game from tests/fixtures/fake_game.

Also: the process tree's processor time and memory from /proc, the app's OSC server (to press
START as an OSC peer would), and figures printed beside their targets.

Environment: QUELMO_BIN names the program (scripts/bench gives the release build's).
"""
import json
import math
import os
import re
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
sys.path.insert(0, str(ROOT / "tests" / "fixtures" / "fake_game"))
from harness import Display, FakeBluez, descendants, quelmo_binary, wait_until  # noqa: E402
from fake_game import FakeGame  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")

# Walking on the FTMS treadmill in the game's OSC mode, auto walk on; the device's own limit
# (6 km/h) holds.
WALKING_SETTINGS = {"driver": "FTMS", "gameInput_default_autowalkEnabled": True,
                    "gameInput_default_inputMode": "VRChatOSC", "treadmill_default_startSpeed": 3.5}


def percentile(values, share):
    """The nearest-rank percentile (share in 0..1) of `values`."""
    ordered = sorted(values)
    return ordered[max(0, min(len(ordered), math.ceil(share * len(ordered))) - 1)]


def figure(name, value, unit, target=None, limit=None):
    """One line: the figure and, when there is one, its target and whether it is met."""
    text = f"{name:<44} {value:10.2f} {unit}"
    if target is not None:
        met = value <= limit
        text += f"   target {target:<16} {'met' if met else 'MISSED'}"
    print(text, flush=True)
    return value


def ratio_figure(name, value, reference, unit, limit=None):
    """One line: a figure of quelmo beside its reference's from the same run, their ratio and,
    when there is one, whether the ratio is within `limit`."""
    ratio = value / reference if reference > 0 else math.inf
    text = f"{name:<44} {value:10.2f} {unit}   reference {reference:8.2f} {unit}   ratio {ratio:6.2f}"
    if limit is not None:
        text += f"   target <= {limit:g}x {'met' if ratio <= limit else 'MISSED'}"
    print(text, flush=True)
    return ratio


def load_average():
    """The machine's load over the last minute, as /proc/loadavg gives it."""
    return float(Path("/proc/loadavg").read_text().split()[0])


def osc_message(address, tags="", *arguments):
    """One OSC message (strings padded to four bytes; f, i, s; T and F carry no bytes)."""
    def padded(text):
        raw = text.encode() + b"\0"
        return raw + b"\0" * (-len(raw) % 4)
    out = padded(address) + padded("," + tags)
    for tag, value in zip([t for t in tags if t not in "TF"], arguments):
        out += struct.pack(">f", value) if tag == "f" else struct.pack(">i", value) if tag == "i" else padded(value)
    return out


# --- /proc ---------------------------------------------------------------------------------

def _stat_fields(pid):
    text = Path(f"/proc/{pid}/stat").read_text()
    name = text[text.index("(") + 1:text.rindex(")")]
    return name, text.rsplit(")", 1)[1].split()


def process_name(pid):
    try:
        return _stat_fields(pid)[0]
    except OSError:
        return "?"


def cpu_seconds(pid):
    """User and system processor time of `pid` so far, in seconds."""
    try:
        fields = _stat_fields(pid)[1]
    except OSError:
        return None
    return (int(fields[11]) + int(fields[12])) / TICKS


def memory(pid):
    """Rss, Pss and private (clean + dirty) bytes from smaps_rollup; None once the process is gone."""
    try:
        text = Path(f"/proc/{pid}/smaps_rollup").read_text()
    except OSError:
        return None
    kb = {m.group(1): int(m.group(2)) for m in re.finditer(r"^(\w+):\s+(\d+) kB", text, re.M)}
    return {"rss": kb["Rss"] * 1024, "pss": kb["Pss"] * 1024,
            "private": (kb["Private_Clean"] + kb["Private_Dirty"]) * 1024}


class TreeUsage:
    """Processor time and memory of one process tree over a span of time. The caller begins,
    samples and ends the span, so several trees can share it: each figure beside its reference
    from the same seconds. Memory figures are those of the last sample."""

    def __init__(self, label, root_pid, counted=lambda name: True):
        self.label, self.root, self.counted = label, root_pid, counted
        self.began, self.start, self.memory, self.cpu, self.peak_pss = None, {}, {}, {}, 0

    def pids(self):
        return [(pid, process_name(pid)) for pid in [self.root] + descendants(self.root)]

    def begin(self):
        self.began = time.monotonic()
        self.start = {pid: cpu_seconds(pid) for pid, _ in self.pids()}
        self.sample()

    def sample(self):
        self.memory = {pid: (name, memory(pid)) for pid, name in self.pids()}
        total = sum(m["pss"] for name, m in self.memory.values() if m and self.counted(name))
        self.peak_pss = max(self.peak_pss, total)

    def end(self):
        self.sample()
        wall = time.monotonic() - self.began
        self.cpu = {}
        for pid, name in self.pids():
            now = cpu_seconds(pid)
            if now is not None:
                self.cpu[pid] = (name, (now - (self.start.get(pid) or 0.0)) / wall * 100)

    def share(self, select=None):
        """Processor time of the selected processes (all counted ones by default), % of a core."""
        select = select or self.counted
        return sum(share for name, share in self.cpu.values() if select(name))

    def sizes(self, select=None):
        """Rss, Pss and private memory of the selected processes, in MB."""
        select = select or self.counted
        found = [m for name, m in self.memory.values() if m and select(name)]
        return {key: sum(m[key] for m in found) / 1e6 for key in ("rss", "pss", "private")}

    def print_table(self):
        print(f"{self.label}: per process (processor % of one core, RSS / PSS / private MB)")
        for pid, (name, share) in sorted(self.cpu.items()):
            m = self.memory.get(pid, (name, None))[1]
            sizes = f"{m['rss'] / 1e6:7.1f} / {m['pss'] / 1e6:7.1f} / {m['private'] / 1e6:7.1f}" if m else "gone"
            note = "" if self.counted(name) else "   (stand-in, not counted)"
            print(f"  {pid:>8} {name:<22} {share:6.2f} %   {sizes}{note}")


def measure_together(usages, seconds, alive, every=5.0):
    """Measures the trees over the same `seconds`; `alive` is called at each sample and raises
    when a process that must run has ended."""
    for usage in usages:
        usage.begin()
    began = time.monotonic()
    while (left := seconds - (time.monotonic() - began)) > 0:
        time.sleep(min(every, left))
        alive()
        for usage in usages:
            usage.sample()
    for usage in usages:
        usage.end()


def measure_and_show(title, usages, seconds, alive):
    """measure_together, then the title with the load average before and after, and each tree's
    table."""
    load = load_average()
    measure_together(usages, seconds, alive)
    print(f"== {title}, {seconds:.0f} s (load average {load:.2f} before, {load_average():.2f} after)")
    for usage in usages:
        usage.print_table()


# --- the application -------------------------------------------------------------------------

class WholeApp:
    """Xvfb, the fake BlueZ and the fake game; `start` runs quelmo on them (once or many times)."""

    def __init__(self, settings=None):
        self.tmp = Path(tempfile.mkdtemp(prefix="quelmo-bench-"))
        self.settings = dict(WALKING_SETTINGS if settings is None else settings)
        self.display = Display()
        self.bluez = None
        self.game = None
        self.process = None
        self.started_at = None

    def __enter__(self):
        display = self.display.start()
        self.bluez = FakeBluez()
        self.game = FakeGame(self.tmp / "announce").start()
        self.env = dict(os.environ, DISPLAY=display, XDG_DATA_HOME=str(self.tmp / "data"), NO_AT_BRIDGE="1",
                        DBUS_SYSTEM_BUS_ADDRESS=self.bluez.address,
                        # The announcement repeated every 5 s, as the real helper repeats it (the
                        # tests' 1 s would cost quelmo four more readings a second).
                        **dict(self.game.helper_env(), FAKE_MDNS_REPEAT="5"))
        self.env.pop("WAYLAND_DISPLAY", None)
        self.env.pop("WEBKIT_INSPECTOR_SERVER", None)
        return self

    def __exit__(self, *_):
        self.stop()
        if self.game:
            self.game.stop()
        if self.bluez:
            self.bluez.stop()
        self.display.stop()
        subprocess.run(["rm", "-rf", str(self.tmp)], check=False)

    @property
    def data(self):
        return self.tmp / "data" / "app.quelmo.desktop"

    def start(self, fresh_data=True):
        """Starts quelmo; `started_at` is time.monotonic() right before the exec."""
        if fresh_data:
            subprocess.run(["rm", "-rf", str(self.tmp / "data")], check=True)
        self.data.mkdir(parents=True, exist_ok=True)
        (self.data / "app_settings.dat").write_text(json.dumps(self.settings))
        self.log = open(self.tmp / "quelmo.out", "a")
        self.started_at = time.monotonic()
        self.process = subprocess.Popen([quelmo_binary()], env=self.env, stdout=self.log, stderr=subprocess.STDOUT)
        return self.process

    def stop(self):
        """SIGTERM (quelmo's own way out), then SIGKILL after 10 s."""
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(5)
        if self.process:
            self.log.close()
        self.process = None

    def log_text(self):
        path = self.data / "logs" / "quelmo-log.log"
        return path.read_text(errors="replace") if path.exists() else ""

    def osc_port(self):
        ports = re.findall(r"OSC server listening on 0\.0\.0\.0:(\d+)", self.log_text())
        return int(ports[-1]) if ports else None

    def send_osc(self, packet):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as udp:
            udp.sendto(packet, ("127.0.0.1", self.osc_port()))

    def walk(self, timeout=30):
        """Waits for the treadmill's connection, then starts the belt as an OSC peer would (the
        "Enable" switch) until it runs at the start speed, and waits for a walking input in the
        game."""
        wait_until(lambda: self.bluez.peripheral("ftms")["connected"] and self.osc_port(), timeout,
                   "the FTMS connection and the OSC server")
        speed = self.settings["treadmill_default_startSpeed"]

        def running():
            if abs(self.bluez.belt("ftms")["speed"] - speed) < 1e-9:
                return True
            # The app acts on a change of the value only: off, then on.
            self.send_osc(osc_message("/Quelmo/Treadmill/Enable", "F"))
            time.sleep(0.2)
            self.send_osc(osc_message("/Quelmo/Treadmill/Enable", "T"))
            time.sleep(1)
            return False
        wait_until(running, timeout, "the belt at the start speed")
        found = self.game.wait_for(lambda d: d.message and d.message[0] == "/input/Vertical" and d.message[1][0] > 0,
                                   timeout)
        if found is None:
            raise AssertionError("the game received no walking input")

    def processes(self):
        """(pid, name) of quelmo and every process below it."""
        pid = self.process.pid
        return [(pid, process_name(pid))] + [(p, process_name(p)) for p in descendants(pid)]
