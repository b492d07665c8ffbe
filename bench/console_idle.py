"""The core at rest: quelmo-console (the core without a window) with the OSC server started and
auto walk off, nothing connected and nothing asked of it, on the fake BlueZ's private system bus
(an adapter, no treadmill chosen). Over `seconds`: the processor time it uses a minute, and its
wake-ups a second (the context switches of all its threads, voluntary and not, from
/proc/<pid>/task/*/status). The mDNS helper is the tests' stand-in, shown but not counted.

1. Idle: the helper finds no game, as beside a desktop whose Avahi daemon runs while VRChat
   does not.
2. VRChat announced: the fake game announced, so VRChat's availability is probed every 1.1 s
   (the fake game's server keeps its connections, as VRChat's does).

    QUELMO_CONSOLE=build/release/tests/tools/quelmo-console /usr/bin/python3 bench/console_idle.py [seconds]
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent / "support"))
from whole_app import (ROOT, FakeBluez, FakeGame, cpu_seconds, descendants, figure, load_average,  # noqa: E402
                       process_name)
from fake_game import FAKE_MDNS_HELPER  # noqa: E402

CPU_PER_MINUTE_S = 0.05
WAKE_UPS_PER_S = 5.0
ANNOUNCED_CPU_PER_MINUTE_S = 0.1
ANNOUNCED_WAKE_UPS_PER_S = 10.0
SETTLE_S = 10.0


def console_binary():
    if "QUELMO_CONSOLE" in os.environ:
        return os.environ["QUELMO_CONSOLE"]
    return str(Path(os.environ.get("QUELMO_BIN", ROOT / "build" / "release" / "quelmo")).resolve().parent /
               "tests" / "tools" / "quelmo-console")


def context_switches(pid):
    """Voluntary and involuntary context switches of all threads of `pid` so far."""
    total = 0
    for status in Path(f"/proc/{pid}/task").glob("*/status"):
        try:
            text = status.read_text()
        except OSError:
            continue  # a thread that ended meanwhile
        for line in text.splitlines():
            if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                total += int(line.split()[1])
    return total


def start_console(env):
    """quelmo-console with the OSC server started and auto walk off, once both are answered."""
    console = subprocess.Popen([console_binary()], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True)
    for command in ({"cmd": "start_osc_server", "args": {"serviceName": "Quelmo"}},
                    {"cmd": "game_input_set_autowalk", "args": {"enabled": False}}):
        console.stdin.write(json.dumps(command) + "\n")
    console.stdin.flush()
    answers = []
    while len(answers) < 2:  # one answer per command; events come between them
        line = console.stdout.readline()
        if not line:
            raise SystemExit("quelmo-console ended before it answered")
        if "event" not in (answer := json.loads(line)):
            answers.append(answer)
    if any("result" not in answer for answer in answers):
        raise SystemExit(f"quelmo-console refused: {answers}")
    # Its events keep coming: read on, so its output never blocks it.
    threading.Thread(target=lambda: sum(1 for _ in console.stdout), daemon=True).start()
    return console


def measure(label, env, seconds, limits):
    console = start_console(env)
    try:
        time.sleep(SETTLE_S)
        load = load_average()
        pid = console.pid
        cpu, switches, began = cpu_seconds(pid), context_switches(pid), time.monotonic()
        time.sleep(seconds)
        wall = time.monotonic() - began
        if console.poll() is not None:
            raise SystemExit(f"quelmo-console ended while idle (exit code {console.returncode})")
        used, woken = cpu_seconds(pid) - cpu, context_switches(pid) - switches
        helpers = ", ".join(process_name(p) for p in descendants(pid)) or "none"
        print(f"quelmo-console, {label}: OSC server started, auto walk off, {wall:.0f} s (load average {load:.2f}; "
              f"its children, not counted: {helpers})")
        cpu_limit, wake_limit = limits
        figure(f"console, {label}: processor time a minute", used / wall * 60, "s",
               cpu_limit and f"<= {cpu_limit:g} s", cpu_limit)
        figure(f"console, {label}: wake-ups a second", woken / wall, "/s",
               wake_limit and f"<= {wake_limit:g} /s", wake_limit)
    finally:
        console.stdin.close()
        try:
            console.wait(10)
        except subprocess.TimeoutExpired:
            console.kill()
            console.wait(5)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("seconds", type=float, nargs="?", default=60.0)
    args = parser.parse_args()
    tmp = Path(tempfile.mkdtemp(prefix="quelmo-bench-console-"))
    bluez = FakeBluez()
    game = FakeGame(tmp / "announce").start()
    try:
        base = dict(os.environ, XDG_DATA_HOME=str(tmp / "data"), DBUS_SYSTEM_BUS_ADDRESS=bluez.address)
        no_game = dict(base, QUELMO_MDNS_HELPER=str(FAKE_MDNS_HELPER), FAKE_MDNS_OUTPUT="")
        measure("idle, no game", no_game, args.seconds, (CPU_PER_MINUTE_S, WAKE_UPS_PER_S))
        measure("VRChat announced", dict(base, **game.helper_env()), args.seconds,
                (ANNOUNCED_CPU_PER_MINUTE_S, ANNOUNCED_WAKE_UPS_PER_S))
    finally:
        game.stop()
        bluez.stop()
        subprocess.run(["rm", "-rf", str(tmp)], check=False)


if __name__ == "__main__":
    main()
