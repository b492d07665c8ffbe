"""Belt to game: the time from the treadmill's notification of a new belt speed to the game's
first datagram carrying the new input, through the real application and its real UI (the
speed goes from the FTMS driver to the page and back to the native input loop).

The fake FTMS treadmill walks at the start speed; its own periodic data is held back, and the
benchmark sends treadmill-data notifications with a new speed each time, at irregular spacing
so the changes do not lock to the input loop's 16 ms grid. Each change is timed from just before
the notification is asked of the fake BlueZ (so the figure includes that D-Bus call) to the
arrival of the first "/input/Vertical" datagram whose value differs from the one before.

Two runs in one start: with the panel shown (the display redraws each new speed), then with the
window unmapped, so the page paints nothing and only the road itself is timed.

    QUELMO_BIN=build/release/quelmo /usr/bin/python3 bench/belt_to_game.py [changes]
"""
import argparse
import random
import statistics
import struct
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent / "support"))
from whole_app import WholeApp, figure, load_average, percentile  # noqa: E402

SHOWN_MEDIAN_MS = 8.0
SHOWN_P99_MS = 25.0
UNPAINTED_P99_MS = 20.0


def treadmill_data(speed, distance, elapsed, steps):
    """Treadmill Data as the fake treadmill sends it: speed, total distance, elapsed time, steps."""
    return (struct.pack("<HH", 0x2404, int(round(speed * 100))) + struct.pack("<I", distance)[:3] +
            struct.pack("<H", elapsed) + struct.pack("<I", steps)[:3])


def vertical(datagram):
    message = datagram.message
    return message[1][0] if message and message[0] == "/input/Vertical" and message[1] else None


def timed_changes(app, pick, count, state):
    """Sends `count` speed changes; the milliseconds each took to reach the game, the number lost
    and the number of speeds that gave more than one input value."""
    speeds = [round(0.5 + 0.1 * n, 1) for n in range(56)]  # the treadmill's range, 0.5 to 6.0
    latencies, lost, values_of = [], 0, {}
    for _ in range(count):
        state["speed"] = pick.choice([s for s in speeds if s != state["speed"]])
        before = app.game.received("/input/Vertical")
        old = vertical(before[-1]) if before else None
        for key in ("distance", "elapsed", "steps"):
            state[key] += 1
        sent = time.monotonic()
        app.bluez.notify("ftms", "2acd", treadmill_data(state["speed"], state["distance"], state["elapsed"],
                                                        state["steps"]))
        arrived = app.game.wait_for(
            lambda d: d.arrived >= sent and vertical(d) is not None and vertical(d) != old, 1.0)
        if arrived is None:
            lost += 1
        else:
            latencies.append((arrived.arrived - sent) * 1000)
            values_of.setdefault(state["speed"], set()).add(vertical(arrived))
        time.sleep(pick.uniform(0.05, 0.3))
    return latencies, lost, sum(len(v) > 1 for v in values_of.values())


def report(label, count, latencies, lost, inconsistent, load, median_limit=None, p99_limit=None):
    print(f"belt to game, {label} (load average {load:.2f}): {len(latencies)} of {count} speed changes reached "
          f"the game ({lost} not within 1 s; {inconsistent} speeds gave more than one input value)")
    if not latencies:
        raise SystemExit("no speed change reached the game")
    figure(f"belt to game, {label}, median", statistics.median(latencies), "ms",
           None if median_limit is None else f"median <= {median_limit:g} ms", median_limit)
    figure(f"belt to game, {label}, p99", percentile(latencies, 0.99), "ms",
           None if p99_limit is None else f"p99 <= {p99_limit:g} ms", p99_limit)
    figure(f"belt to game, {label}, max", max(latencies), "ms")
    figure(f"belt to game, {label}, share within 20 ms", 100 * sum(v <= 20 for v in latencies) / len(latencies), "%")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("changes", type=int, nargs="?", default=200)
    parser.add_argument("--seed", type=int, default=30)
    args = parser.parse_args()
    pick = random.Random(args.seed)

    with WholeApp() as app:
        app.start()
        app.walk()
        app.bluez.control.Configure("ftms", {"data_interval_ms": 3_600_000})
        belt = app.bluez.belt("ftms")
        state = {"speed": app.settings["treadmill_default_startSpeed"], "distance": int(belt["distance"]),
                 "elapsed": int(belt["elapsed"]), "steps": int(belt["steps"])}
        time.sleep(0.5)
        load = load_average()
        shown = timed_changes(app, pick, args.changes, state)
        report("panel shown", args.changes, *shown, load, SHOWN_MEDIAN_MS, SHOWN_P99_MS)

        # The page paints nothing while its window is unmapped; its script still runs.
        windows = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Quelmo$"], env=app.env,
                                 capture_output=True, text=True, check=True).stdout.split()
        for window in windows:
            subprocess.run(["xdotool", "windowunmap", "--sync", window], env=app.env, check=True)
        time.sleep(0.5)
        load = load_average()
        unpainted = timed_changes(app, pick, args.changes, state)
        report("page not painting", args.changes, *unpainted, load, p99_limit=UNPAINTED_P99_MS)
        app.stop()

    if shown[1] or shown[2] or unpainted[1] or unpainted[2]:
        raise SystemExit(1)


if __name__ == "__main__":
    main()
