"""What each effect of the panel's display costs in processor time: the glow filter, the fades and
the glass, walking at 3 km/h and standing.

Five fair-reference windows (bench/support/reference_window.py: the real panel in a bare WebKitGTK
window, its native side stood in for inside the page) run side by side over the same seconds, each
on a display of its own: the panel as it is; the same with one effect switched off, by a style
sheet added to the display's shadow roots once it has drawn; and with the display hidden, the
floor. An effect's cost is the panel as it is minus the panel without it; the display's own cost
is the panel as it is minus the floor. All processes of each window are counted.

The effects, as the display draws them:
- the glow filter: `.lcd { filter: url(#lcd-glow) }`, an SVG filter over the whole LCD (saturate,
  brighten, dilate, a 10 px blur, laid under the segments);
- the fades: the 150 ms opacity transitions of the status lamps, the step counter's box, the speed
  unit's two labels and each speed's decimal point;
- the glass: the `.glass` layer over the LCD, a white gradient clipped to its slanted left half.

    /usr/bin/python3 bench/display_effects.py [--walking 60] [--standing 60] [--ui build/release/ui-dist]

The page is that of the build QUELMO_BIN names (scripts/bench gives the release one), without it the
release build's.
"""
import argparse
import os
import re
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent / "support"))
from whole_app import WALKING_SETTINGS, TreeUsage, figure, measure_and_show  # noqa: E402
from reference_window import ReferenceWindow, default_ui_dist  # noqa: E402

SETTINGS = dict(WALKING_SETTINGS, treadmill_default_startSpeed=3.0)
SETTLE_S = 10.0
# Each effect and the style that switches it off.
EFFECTS = {
    "glow filter": ".lcd { filter: none !important; }",
    "fades": "* { transition: none !important; }",
    "glass": ".glass { display: none !important; }",
}


def windows(scenario, ui_dist):
    """The panel as it is, one without each effect, and the floor, started together."""
    started = [ReferenceWindow(scenario, SETTINGS, ui_dist=ui_dist)]
    started += [ReferenceWindow(scenario, SETTINGS, ui_dist=ui_dist, inject_style=css, variant=f"{name} off")
                for name, css in EFFECTS.items()]
    started.append(ReferenceWindow(scenario, SETTINGS, ui_dist=ui_dist, hide_display=True))
    try:
        for window in started:
            window.start(wait=False)
        for window in started:
            window.ready()
    except BaseException:
        for window in started:
            window.stop()
        raise
    for window, name in zip(started[1:], EFFECTS):
        matched = re.match(r"styled: (\d+) elements", window.styled)
        if not matched or matched.group(1) == "0":
            raise SystemExit(f"switching the {name} off matched nothing in the display ({window.styled})")
        print(f"{window.label}: {window.styled}")
    return started


def measure(scenario, seconds, ui_dist):
    started = windows(scenario, ui_dist)
    try:
        time.sleep(SETTLE_S)
        usages = [TreeUsage(window.label, window.pid) for window in started]

        def alive():
            for window in started:
                window.alive()
        measure_and_show(scenario, usages, seconds, alive)
        as_is, *without, floor = [usage.share() for usage in usages]
        figure(f"{scenario}: the panel as it is", as_is, "% of a core")
        for name, share in zip(EFFECTS, without):
            figure(f"{scenario}: cost of the {name}", as_is - share, "% of a core")
        figure(f"{scenario}: the display's own cost", as_is - floor, "% of a core")
    finally:
        for window in started:
            window.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--walking", type=float, default=60.0)
    parser.add_argument("--standing", type=float, default=60.0)
    parser.add_argument("--ui", type=Path, help="the page the windows show")
    args = parser.parse_args()
    ui = args.ui or (default_ui_dist() if "QUELMO_BIN" in os.environ else
                     Path(__file__).resolve().parents[1] / "build" / "release" / "ui-dist")
    print(f"the page: {ui}")
    measure("walking", args.walking, ui)
    measure("standing", args.standing, ui)


if __name__ == "__main__":
    main()
