"""Belt to game: the time from the treadmill's notification of a new belt speed to the game's
first datagram carrying the new input, through the real application and its real UI (the
speed goes from the FTMS driver to the page and back to the native input loop).

The fake FTMS treadmill walks at the start speed; its own periodic data is held back, and the
benchmark sends treadmill-data notifications with a new speed each time, at irregular spacing
so the changes do not lock to the input loop's 16 ms grid. Each change is timed from just before
the notification is asked of the fake BlueZ (so the figure includes that D-Bus call) to the
arrival of the first "/input/Vertical" datagram whose value differs from the one before.

    QUELMO_BIN=build/release/quelmo /usr/bin/python3 bench/belt_to_game.py [changes]
"""
import argparse
import random
import statistics
import struct
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent / "support"))
from whole_app import WholeApp, figure, percentile  # noqa: E402

TARGET_MS = 20.0


def treadmill_data(speed, distance, elapsed, steps):
    """Treadmill Data as the fake treadmill sends it: speed, total distance, elapsed time, steps."""
    return (struct.pack("<HH", 0x2404, int(round(speed * 100))) + struct.pack("<I", distance)[:3] +
            struct.pack("<H", elapsed) + struct.pack("<I", steps)[:3])


def vertical(datagram):
    message = datagram.message
    return message[1][0] if message and message[0] == "/input/Vertical" and message[1] else None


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
        distance, elapsed, steps = int(belt["distance"]), int(belt["elapsed"]), int(belt["steps"])
        time.sleep(0.5)
        speeds = [round(0.5 + 0.1 * n, 1) for n in range(56)]  # the treadmill's range, 0.5 to 6.0
        speed = app.settings["treadmill_default_startSpeed"]
        latencies, lost, values_of = [], 0, {}
        for _ in range(args.changes):
            speed = pick.choice([s for s in speeds if s != speed])
            before = app.game.received("/input/Vertical")
            old = vertical(before[-1]) if before else None
            distance, elapsed, steps = distance + 1, elapsed + 1, steps + 1
            sent = time.monotonic()
            app.bluez.notify("ftms", "2acd", treadmill_data(speed, distance, elapsed, steps))
            arrived = app.game.wait_for(
                lambda d: d.arrived >= sent and vertical(d) is not None and vertical(d) != old, 1.0)
            if arrived is None:
                lost += 1
            else:
                latencies.append((arrived.arrived - sent) * 1000)
                values_of.setdefault(speed, set()).add(vertical(arrived))
            time.sleep(pick.uniform(0.05, 0.3))
        app.stop()

    inconsistent = sum(len(v) > 1 for v in values_of.values())
    print(f"belt to game: {len(latencies)} of {args.changes} speed changes reached the game "
          f"({lost} not within 1 s; {inconsistent} speeds gave more than one input value)")
    if not latencies:
        raise SystemExit("no speed change reached the game")
    figure("belt to game, median", statistics.median(latencies), "ms")
    figure("belt to game, p99", percentile(latencies, 0.99), "ms", "p99 <= 20 ms", TARGET_MS)
    figure("belt to game, max", max(latencies), "ms")
    figure("belt to game, share within 20 ms", 100 * sum(v <= TARGET_MS for v in latencies) / len(latencies), "%")
    if lost or inconsistent:
        raise SystemExit(1)


if __name__ == "__main__":
    main()
