"""The whole-application benchmarks' references, each a bare WebKitGTK window
(bench/support/bare_webkit_window.py) on a private Xvfb display of its own:
- the fair reference: the real control panel, its native side stood in for inside the page, the
  treadmill standing or walking as in quelmo's run (`scenario`), optionally with the display
  hidden, so the display's own cost is the difference, or with a style sheet added to the
  display (`inject_style`, named by `variant`), to switch one of its effects off;
- the engine floor (`scenario=None`): the same page with no native side, which stops on its
  "could not start" panel; what WebKitGTK costs with next to nothing drawn.

Started alongside quelmo, so each figure and its reference come from the same minutes.
"""
import json
import os
import queue
import subprocess
import threading
import time
from pathlib import Path

from harness import Display, quelmo_binary  # noqa: E402  (whole_app puts tests/e2e on the path)

HOST = Path(__file__).resolve().parent / "bare_webkit_window.py"


def default_ui_dist():
    """The page quelmo itself embeds: the ui-dist folder of its build."""
    return Path(quelmo_binary()).resolve().parent / "ui-dist"


class ReferenceWindow:
    def __init__(self, scenario, settings, hide_display=False, ui_dist=None, display_env=None, inject_style=None,
                 variant=None):
        """`display_env` puts the window on a display that is already there (its DISPLAY);
        without it the window gets a private Xvfb display of its own."""
        self.scenario = scenario
        self.settings = settings
        self.hide_display = hide_display
        self.inject_style = inject_style
        self.variant = variant
        self.ui_dist = Path(ui_dist) if ui_dist else default_ui_dist()
        self.display = None if display_env else Display()
        self.display_env = display_env
        self.process = None
        self.started_at = None
        self.lines = queue.Queue()
        self.styled = None

    @property
    def label(self):
        if self.scenario is None:
            return "engine floor"
        return (f"reference {self.scenario}" + (", display hidden" if self.hide_display else "")
                + (f", {self.variant}" if self.variant else ""))

    @property
    def pid(self):
        return self.process.pid

    def start(self, timeout=60, wait=True):
        """Starts the window (`started_at` is time.monotonic() right before the exec) and, with
        `wait`, waits until it is ready (see `ready`)."""
        display = self.display.start() if self.display else self.display_env["DISPLAY"]
        env = dict(os.environ, DISPLAY=display, NO_AT_BRIDGE="1")
        env.pop("WAYLAND_DISPLAY", None)
        command = ["/usr/bin/python3", str(HOST), str(self.ui_dist)]
        if self.scenario is not None:
            command += ["--stand-ins", self.scenario, "--settings", json.dumps(self.settings)]
        if self.hide_display:
            command.append("--hide-display")
        if self.inject_style:
            command += ["--inject-style", self.inject_style]
        self.started_at = time.monotonic()
        self.process = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                        text=True)
        threading.Thread(target=self._read, daemon=True).start()
        if wait:
            self.ready(timeout)
        return self

    def ready(self, timeout=60):
        """Waits until the page has loaded, with the walking stand-ins until the belt walks, and
        with `inject_style` until the display has its style (`styled` is then the window's note of
        it, e.g. "styled: 1 elements in 10 shadow roots")."""
        texts = ["READY"] + (["stand-in: walking"] if self.scenario == "walking" else []) \
            + (["styled:"] if self.inject_style else [])
        found = self._wait_for(texts, timeout)
        self.styled = found.get("styled:")
        return self

    def alive(self):
        if self.process.poll() is not None:
            raise SystemExit(f"the {self.label} window ended (exit code {self.process.returncode})")

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(5)
        self.process = None
        if self.display:
            self.display.stop()

    def __enter__(self):
        return self.start()

    def __exit__(self, *_):
        self.stop()

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line.strip())

    def _wait_for(self, texts, timeout):
        """Waits for a line that starts with each of `texts`, in any order; returns them by text."""
        deadline = time.monotonic() + timeout
        waiting = list(texts)
        found = {}
        while waiting:
            try:
                line = self.lines.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                self.stop()
                raise SystemExit(f"the {self.label} window did not print {waiting[0]!r} within {timeout} s")
            text = next((text for text in waiting if line.startswith(text)), None)
            if text:
                waiting.remove(text)
                found[text] = line
            elif "stand-in:" in line:
                print(f"{self.label}: {line}", flush=True)
        return found
