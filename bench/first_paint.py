"""Start to first paint: from the exec of quelmo to the first frame on the X server that shows
the panel, under Xvfb, with the fake FTMS treadmill and the fake game present; beside it the fair
reference (the same page in a bare WebKitGTK window, its native side stood in for inside the page,
bench/support/reference_window.py) on the same display, measured the same way, the runs taking
turns.

The truth is what the X server holds, so the benchmark reads the screen itself (the root window
through shared memory, as fast as it can, from just before the exec) and keeps a fingerprint of
each frame: one hash per 32 pixels of a row. The panel's frame is the one the screen settles on
(unchanged for a second, three seconds or more after the start); the blocks it paints are those
where it differs from the empty screen. The first paint is the first frame in which at least
half of those blocks already show what they show at the end: the window mapped but still black
does not count, the panel drawn does, even while its display still runs its start-up flicker.
The frame in which 90 % match is printed too (the panel complete: the flicker over; what changes
once the treadmill is connected, its speed range and lights, fits in the 10 %), and the first
frame that differs from the empty screen at all (the window shown, before the page has drawn).
The first paint is also given counted from the window shown, which leaves out how long each host
takes to start. Each figure is late by at most one screen read, whose time is printed too.

    QUELMO_BIN=build/release/quelmo /usr/bin/python3 bench/first_paint.py [runs]
"""
import argparse
import ctypes
import ctypes.util
import statistics
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent / "support"))
from whole_app import WALKING_SETTINGS, WholeApp, figure, load_average, ratio_figure  # noqa: E402
from reference_window import ReferenceWindow  # noqa: E402

RATIO_LIMIT = 1.1
SETTLE_S = 3.0
STILL_S = 1.0
TIMEOUT_S = 30.0
PAINTED = 0.5
COMPLETE = 0.9
BLOCK = 32


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


class ShmSegment(ctypes.Structure):
    _fields_ = [("shmseg", ctypes.c_ulong), ("shmid", ctypes.c_int), ("shmaddr", ctypes.c_void_p),
                ("readOnly", ctypes.c_int)]


def _library(name):
    found = ctypes.util.find_library(name)
    if not found:
        raise RuntimeError(f"no lib{name}")
    return ctypes.CDLL(found, use_errno=True)


class Screen:
    """Reads the whole root window of one X display through shared memory (MIT-SHM), so a read
    costs the X server one copy and nothing goes through its socket."""

    IPC_PRIVATE, IPC_CREAT, IPC_RMID, ZPIXMAP = 0, 0o1000, 0, 2

    def __init__(self, display_name):
        x, ext, libc = _library("X11"), _library("Xext"), _library("c")
        self.x, self.ext, self.libc = x, ext, libc
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        for name in ("XDefaultRootWindow", "XDefaultVisual"):
            getattr(x, name).restype = ctypes.c_void_p if name == "XDefaultVisual" else ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XDefaultVisual.argtypes = x.XDefaultDepth.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XDisplayWidth.argtypes = x.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XFree.argtypes = [ctypes.c_void_p]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        ext.XShmQueryExtension.argtypes = [ctypes.c_void_p]
        ext.XShmCreateImage.restype = ctypes.POINTER(XImage)
        ext.XShmCreateImage.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                        ctypes.c_void_p, ctypes.POINTER(ShmSegment), ctypes.c_uint, ctypes.c_uint]
        ext.XShmAttach.argtypes = ext.XShmDetach.argtypes = [ctypes.c_void_p, ctypes.POINTER(ShmSegment)]
        ext.XShmGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(XImage), ctypes.c_int,
                                     ctypes.c_int, ctypes.c_ulong]
        libc.shmget.argtypes = [ctypes.c_int, ctypes.c_size_t, ctypes.c_int]
        libc.shmat.restype = ctypes.c_void_p
        libc.shmat.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
        libc.shmdt.argtypes = [ctypes.c_void_p]
        libc.shmctl.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_void_p]

        self.display = x.XOpenDisplay(display_name.encode())
        if not self.display:
            raise RuntimeError(f"cannot open display {display_name}")
        if not ext.XShmQueryExtension(self.display):
            raise RuntimeError("the X server has no MIT-SHM")
        self.root = x.XDefaultRootWindow(self.display)
        self.width, self.height = x.XDisplayWidth(self.display, 0), x.XDisplayHeight(self.display, 0)
        self.segment = ShmSegment()
        self.image = ext.XShmCreateImage(self.display, x.XDefaultVisual(self.display, 0),
                                         x.XDefaultDepth(self.display, 0), self.ZPIXMAP, None,
                                         ctypes.byref(self.segment), self.width, self.height)
        self.stride = self.image.contents.bytes_per_line
        self.size = self.stride * self.height
        self.segment.shmid = libc.shmget(self.IPC_PRIVATE, self.size, self.IPC_CREAT | 0o600)
        if self.segment.shmid < 0:
            raise OSError(ctypes.get_errno(), "shmget")
        self.segment.shmaddr = libc.shmat(self.segment.shmid, None, 0)
        self.image.contents.data = self.segment.shmaddr
        self.segment.readOnly = 0
        ext.XShmAttach(self.display, ctypes.byref(self.segment))
        x.XSync(self.display, 0)
        # Removed once both sides hold it: it goes away with the last of them.
        libc.shmctl(self.segment.shmid, self.IPC_RMID, None)

    def blocks(self):
        """The screen now, as one hash per block of BLOCK pixels of a row."""
        if not self.ext.XShmGetImage(self.display, self.root, self.image, 0, 0, 0xFFFFFFFF):
            raise RuntimeError("XShmGetImage failed")
        data = ctypes.string_at(self.segment.shmaddr, self.size)
        step = BLOCK * self.image.contents.bits_per_pixel // 8
        return tuple(hash(data[at:at + step]) for at in range(0, self.size, step))

    def close(self):
        self.ext.XShmDetach(self.display, ctypes.byref(self.segment))
        self.x.XSync(self.display, 0)
        self.libc.shmdt(self.segment.shmaddr)
        self.x.XFree(self.image)
        self.x.XCloseDisplay(self.display)


def first_paint_ms(program, screen):
    """Runs quelmo or the reference once (`program` has start, stop and started_at): the
    milliseconds from its exec to the first frame with the panel, to the panel complete and to
    the first change on the screen (the window shown), and the time of one screen read."""
    empty = screen.blocks()
    frames, reads = [], 0  # (time first seen, blocks) of each distinct frame
    program.start()
    started_at = program.started_at
    while True:
        blocks = screen.blocks()
        now = time.monotonic()
        reads += 1
        if not frames or blocks != frames[-1][1]:
            frames.append((now, blocks))
        if now - started_at > TIMEOUT_S:
            raise SystemExit(f"the screen did not settle within {TIMEOUT_S} s")
        if now - started_at >= SETTLE_S and now - frames[-1][0] >= STILL_S and blocks != empty:
            break
    program.stop()
    settled = frames[-1][1]
    panel_blocks = [n for n in range(len(settled)) if settled[n] != empty[n]]

    def first(share):
        return next((at - started_at) * 1000 for at, blocks in frames
                    if sum(blocks[n] == settled[n] for n in panel_blocks) >= share * len(panel_blocks))
    shown = next((at - started_at) * 1000 for at, blocks in frames if blocks != empty)
    return first(PAINTED), first(COMPLETE), shown, (now - started_at) * 1000 / reads


class Reference:
    """The fair reference, started and stopped as quelmo is, on quelmo's display."""

    def __init__(self, display_env):
        self.window = ReferenceWindow("standing", WALKING_SETTINGS, display_env=display_env)
        self.started_at = None

    def start(self):
        self.window.start(wait=False)
        self.started_at = self.window.started_at

    def stop(self):
        self.window.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("runs", type=int, nargs="?", default=7)
    args = parser.parse_args()
    load = load_average()
    with WholeApp() as app:
        screen = Screen(app.env["DISPLAY"])
        reference = Reference({"DISPLAY": app.env["DISPLAY"]})
        ours, theirs = [], []
        try:
            for _ in range(args.runs):
                ours.append(first_paint_ms(app, screen))
                theirs.append(first_paint_ms(reference, screen))
        finally:
            screen.close()
    print(f"start to first paint, {args.runs} runs each, taking turns (load average {load:.2f} before, "
          f"{load_average():.2f} after; one screen read takes {statistics.median(r[3] for r in ours):.1f} ms)")
    for label, results in (("quelmo", ours), ("reference", theirs)):
        print(f"  {label:<10} first paint (ms): " + " ".join(f"{r[0]:.0f}" for r in results) +
              "   panel complete (ms): " + " ".join(f"{r[1]:.0f}" for r in results))

    def median(results, index):
        return statistics.median(r[index] for r in results)
    ratio_figure("start to first paint, median", median(ours, 0), median(theirs, 0), "ms", RATIO_LIMIT)
    ratio_figure("start to the panel complete, median", median(ours, 1), median(theirs, 1), "ms", RATIO_LIMIT)
    ratio_figure("start to the window shown, median", median(ours, 2), median(theirs, 2), "ms")
    # Counted from the window's appearance, the start of each host is left out: the reference's
    # Python host takes longer to start than quelmo does.
    ratio_figure("window shown to first paint, median", statistics.median(r[0] - r[2] for r in ours),
                 statistics.median(r[0] - r[2] for r in theirs), "ms")
    figure("start to first paint, max", max(r[0] for r in ours), "ms")
    # The reference has no native side and no services to wait for, so the ratio tells whether
    # they hold the first paint up.
    print("  where the time goes: showing the window (as long as the bare window takes), loading the page and its "
          "first render; the main window's services run in about 120 ms and do not hold the first paint up "
          "(docs/architecture.md, \"Cost beside the game\")")


if __name__ == "__main__":
    main()
