"""The panel shown beside the game, standing and walking: processor time and memory of quelmo and
its WebKit processes, each beside the fair reference measured over the same seconds.

quelmo runs on Xvfb with the fake FTMS treadmill and the fake game announced through the fake
mDNS helper, so the avatar parameters go to the game every second. The fair reference is the same
page in a bare WebKitGTK window with the native side stood in for inside the page, at the same
rates (bench/support/reference_window.py); a second one with its display hidden tells the
display's own cost. Both run on displays of their own, alongside quelmo.

1. Standing (belt stopped, panel shown), `standing` seconds (2 minutes by default): processor
   time of all processes against the reference, the display's own cost, and the lines the log
   gained meanwhile.
2. Walking at 3 km/h (started as an OSC peer starts it), `walking` seconds: the same, and the
   memory (PSS) of all processes against the reference's.
3. The engine floor, labelled as such: the page with no native side at all, which stops on its
   "could not start" panel.

The fake mDNS helper is a stand-in of the tests, shown but left out of the totals. Processor time
is read from /proc/<pid>/stat at the span's start and end, memory from /proc/<pid>/smaps_rollup
every few seconds (the figures are the last reading's).

    QUELMO_BIN=build/release/quelmo /usr/bin/python3 bench/panel_resources.py [--standing 120]
        [--walking 60] [--reference-ui build/release/ui-dist]
"""
import argparse
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent / "support"))
from whole_app import (WALKING_SETTINGS, TreeUsage, WholeApp, figure, measure_and_show,  # noqa: E402
                       measure_together, ratio_figure)
from reference_window import ReferenceWindow  # noqa: E402

STANDING_CPU_RATIO = 1.3
WALKING_CPU_RATIO = 1.1
MEMORY_RATIO = 1.1
LOG_LINES_LIMIT = 10
SETTLE_S = 15.0
FLOOR_S = 30.0
SETTINGS = dict(WALKING_SETTINGS, treadmill_default_startSpeed=3.0)


def counted(name):
    return not name.startswith("fake_mdns")


def web(name):
    return name.startswith("WebKit")


def host(name):
    return counted(name) and not web(name)


def log_lines(app):
    return len(app.log_text().splitlines())


def compare(scenario, app, reference, hidden, seconds, cpu_limit):
    """Measures the three trees together; prints their tables and the comparison."""
    usages = [TreeUsage("quelmo", app.process.pid, counted), TreeUsage(reference.label, reference.pid),
              TreeUsage(hidden.label, hidden.pid)]

    def alive():
        if app.process.poll() is not None:
            raise SystemExit(f"quelmo ended while {scenario} (exit code {app.process.returncode})")
        reference.alive()
        hidden.alive()
    measure_and_show(scenario, usages, seconds, alive)
    ours, fair, bare = usages
    ratio_figure(f"{scenario}: processor, all processes", ours.share(), fair.share(), "% of a core", cpu_limit)
    ratio_figure(f"{scenario}: processor, host process", ours.share(host), fair.share(host), "% of a core")
    ratio_figure(f"{scenario}: processor, web processes", ours.share(web), fair.share(web), "% of a core")
    figure(f"{scenario}: the display's own cost (reference)", fair.share() - bare.share(), "% of a core")
    return usages


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--standing", type=float, default=120.0)
    parser.add_argument("--walking", type=float, default=60.0)
    parser.add_argument("--reference-ui", type=Path, default=None,
                        help="the page the references show (by default the one quelmo embeds)")
    args = parser.parse_args()

    with WholeApp(SETTINGS) as app:
        app.start()
        with ReferenceWindow("standing", SETTINGS, ui_dist=args.reference_ui) as reference, \
                ReferenceWindow("standing", SETTINGS, hide_display=True, ui_dist=args.reference_ui) as hidden:
            time.sleep(SETTLE_S)
            lines_before = log_lines(app)
            compare("standing", app, reference, hidden, args.standing, STANDING_CPU_RATIO)
            grown = log_lines(app) - lines_before
            figure(f"standing: log lines in {args.standing:.0f} s beside the game", grown, "lines",
                   f"<= {LOG_LINES_LIMIT}", LOG_LINES_LIMIT)

        app.walk()
        with ReferenceWindow("walking", SETTINGS, ui_dist=args.reference_ui) as reference, \
                ReferenceWindow("walking", SETTINGS, hide_display=True, ui_dist=args.reference_ui) as hidden:
            time.sleep(SETTLE_S)
            datagrams_before = len(app.game.received())
            ours, fair, _ = compare("walking", app, reference, hidden, args.walking, WALKING_CPU_RATIO)
            print(f"walking: the belt {'ran' if app.bluez.belt('ftms')['running'] else 'STOPPED'}, the game "
                  f"received {len(app.game.received()) - datagrams_before} datagrams")
            ratio_figure("walking: memory, all processes (PSS)", ours.sizes()["pss"], fair.sizes()["pss"], "MB",
                         MEMORY_RATIO)
            ratio_figure("walking: memory, host process (PSS)", ours.sizes(host)["pss"], fair.sizes(host)["pss"], "MB")
            ratio_figure("walking: memory, web processes (PSS)", ours.sizes(web)["pss"], fair.sizes(web)["pss"], "MB")
            figure("walking: memory, all processes (PSS), largest", ours.peak_pss / 1e6, "MB")
            figure("walking: quelmo's own private memory", ours.sizes(lambda n: n == "quelmo")["private"], "MB")
        app.stop()

    with ReferenceWindow(None, SETTINGS, ui_dist=args.reference_ui) as floor:
        time.sleep(SETTLE_S)
        usage = TreeUsage(floor.label, floor.pid)
        measure_together([usage], FLOOR_S, floor.alive)
        print(f"== engine floor (the page without a native side, stopped on its error panel), {FLOOR_S:.0f} s")
        usage.print_table()
        figure("engine floor: processor, all processes", usage.share(), "% of a core")
        figure("engine floor: memory, all processes (PSS)", usage.sizes()["pss"], "MB")


if __name__ == "__main__":
    main()
