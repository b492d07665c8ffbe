"""The whole application walking with its panel shown: processor time and memory of quelmo and
of its WebKit processes, beside a bare WebKitGTK window that shows the same page.

quelmo runs on Xvfb with the fake FTMS treadmill walking at 3.5 km/h (its data once a second)
and the fake game receiving the walking input. After a short settling time the processor time
of each process is read from /proc/<pid>/stat at the start and the end of the measured time, and
the memory (Rss, Pss, Private_Clean + Private_Dirty from /proc/<pid>/smaps_rollup) every few
seconds; the figures are those of the last reading, and the largest total is printed too. The
fake mDNS helper is a stand-in of the tests (the real helper is a small native program), so it
is shown but left out of the totals.

Then the bare window (bench/support/bare_webkit_window.py) is measured the same way, alone, on the same
display, for at most a minute.

    QUELMO_BIN=build/release/quelmo /usr/bin/python3 bench/walking_resources.py [seconds]
"""
import argparse
import select
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent / "support"))
from whole_app import WholeApp, cpu_seconds, descendants, figure, memory, process_name, quelmo_binary  # noqa: E402

NATIVE_CPU_TARGET = 0.5  # % of one core
ALL_CPU_TARGET = 5.0
NATIVE_PRIVATE_TARGET = 30.0  # MB
ALL_PSS_TARGET = 200.0
SETTLE_S = 10.0
SAMPLE_S = 5.0
REFERENCE_MAX_S = 60.0
MB = 1e6


def is_stand_in(name):
    return name.startswith("fake_mdns")


class Measure:
    """Processor time and memory of one process tree over a span of time."""

    def __init__(self, root_pid):
        self.root = root_pid

    def pids(self):
        return [(pid, process_name(pid)) for pid in [self.root] + descendants(self.root)]

    def run(self, seconds, still_alive):
        start = {pid: (name, cpu_seconds(pid)) for pid, name in self.pids()}
        began = time.monotonic()
        peak_total, last = 0, {}
        while True:
            last = {pid: (name, memory(pid)) for pid, name in self.pids()}
            total = sum(m["pss"] for name, m in last.values() if m and not is_stand_in(name))
            peak_total = max(peak_total, total)
            still_alive()
            left = seconds - (time.monotonic() - began)
            if left <= 0:
                break
            time.sleep(min(SAMPLE_S, left))
        wall = time.monotonic() - began
        cpu = {}
        for pid, name in self.pids():
            now = cpu_seconds(pid)
            if now is not None:
                cpu[pid] = (name, (now - start.get(pid, (name, 0.0))[1]) / wall * 100)
        return cpu, last, peak_total


def print_tree(title, cpu, mem):
    print(f"{title}: per process (processor % of one core, RSS / PSS / private MB)")
    for pid, (name, share) in sorted(cpu.items()):
        m = mem.get(pid, (name, None))[1]
        sizes = f"{m['rss'] / MB:7.1f} / {m['pss'] / MB:7.1f} / {m['private'] / MB:7.1f}" if m else "gone"
        print(f"  {pid:>8} {name:<22} {share:6.2f} %   {sizes}{'   (stand-in, not counted)' if is_stand_in(name) else ''}")


def group(cpu, mem, select):
    share = sum(s for name, s in cpu.values() if select(name))
    sizes = [m for name, m in mem.values() if m and select(name)]
    return share, {key: sum(m[key] for m in sizes) / MB for key in ("rss", "pss", "private")}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("seconds", type=float, nargs="?", default=300.0)
    args = parser.parse_args()

    with WholeApp() as app:
        app.start()
        app.walk()
        time.sleep(SETTLE_S)
        datagrams_before = len(app.game.received())

        def still_alive():
            if app.process.poll() is not None:
                raise SystemExit(f"quelmo ended while walking (exit code {app.process.returncode})")
        cpu, mem, peak = Measure(app.process.pid).run(args.seconds, still_alive)
        datagrams = len(app.game.received()) - datagrams_before
        walking = app.bluez.belt("ftms")["running"]
        app.stop()

        print(f"walking {args.seconds:.0f} s with the panel shown: the belt {'ran' if walking else 'STOPPED'}, "
              f"the game received {datagrams} datagrams")
        print_tree("quelmo", cpu, mem)
        native = lambda name: name == "quelmo"  # noqa: E731
        web = lambda name: name.startswith("WebKit")  # noqa: E731
        counted = lambda name: not is_stand_in(name)  # noqa: E731
        native_cpu, native_mem = group(cpu, mem, native)
        _, web_mem = group(cpu, mem, web)
        all_cpu, all_mem = group(cpu, mem, counted)
        figure("processor, native process", native_cpu, "% of a core", "<= 0.5 %", NATIVE_CPU_TARGET)
        figure("processor, all processes", all_cpu, "% of a core", "<= 5 %", ALL_CPU_TARGET)
        figure("native RSS", native_mem["rss"], "MB")
        figure("native PSS", native_mem["pss"], "MB")
        figure("native private memory", native_mem["private"], "MB", "<= 30 MB", NATIVE_PRIVATE_TARGET)
        figure("web processes RSS", web_mem["rss"], "MB")
        figure("web processes PSS", web_mem["pss"], "MB")
        figure("all processes PSS", all_mem["pss"], "MB", "<= 200 MB", ALL_PSS_TARGET)
        figure("all processes PSS, largest reading", peak / MB, "MB", "<= 200 MB", ALL_PSS_TARGET)

        reference_seconds = min(args.seconds, REFERENCE_MAX_S)
        ui_dist = Path(quelmo_binary()).resolve().parent / "ui-dist"
        bare = subprocess.Popen(["/usr/bin/python3", str(Path(__file__).parent / "support" / "bare_webkit_window.py"),
                                 str(ui_dist)], env=app.env, stdout=subprocess.PIPE, text=True)
        try:
            ready, _, _ = select.select([bare.stdout], [], [], 60)
            if not ready or bare.stdout.readline().strip() != "READY":
                raise SystemExit("the bare WebKitGTK window did not load the page")
            time.sleep(SETTLE_S)

            def bare_alive():
                if bare.poll() is not None:
                    raise SystemExit("the bare WebKitGTK window ended")
            bare_cpu, bare_mem, bare_peak = Measure(bare.pid).run(reference_seconds, bare_alive)
        finally:
            bare.terminate()
            bare.wait(10)

        print(f"bare WebKitGTK window with the same page, {reference_seconds:.0f} s:")
        print_tree("bare window", bare_cpu, bare_mem)
        host = lambda name: not name.startswith("WebKit")  # noqa: E731
        bare_all_cpu, bare_all = group(bare_cpu, bare_mem, lambda name: True)
        _, bare_web = group(bare_cpu, bare_mem, web)
        _, bare_host = group(bare_cpu, bare_mem, host)
        figure("bare window: processor, all processes", bare_all_cpu, "% of a core")
        figure("bare window: host (python3) PSS", bare_host["pss"], "MB")
        figure("bare window: web processes PSS", bare_web["pss"], "MB")
        figure("bare window: all processes PSS", bare_all["pss"], "MB")
        figure("bare window: all PSS, largest reading", bare_peak / MB, "MB")


if __name__ == "__main__":
    main()
