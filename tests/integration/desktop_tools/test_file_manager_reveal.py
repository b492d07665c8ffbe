"""show_path_in_file_manager reaches the desktop's file manager over the session bus.

A fake org.freedesktop.FileManager1 (python-dbusmock) runs on a private session bus; the real
core (quelmo-console) is asked to reveal paths. The system opener it falls back to is a small
script on the console's PATH that records how it was started.
"""
import json
import os
import signal
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest
import urllib.parse
from pathlib import Path

import dbus
import dbusmock

CONSOLE = os.path.join(os.environ["QUELMO_BINARY_DIR"], "tests/tools/quelmo-console")

# Records its arguments, its blocked signals and its open descriptors, then ends.
FAKE_OPENER = textwrap.dedent("""\
    #!/usr/bin/python3
    import json, os, sys
    descriptors = {}
    for fd in os.listdir("/proc/self/fd"):
        try:
            descriptors[fd] = os.readlink("/proc/self/fd/" + fd)
        except OSError:
            pass  # the listing's own descriptor, closed by now
    blocked = next(l.split()[1] for l in open("/proc/self/status") if l.startswith("SigBlk:"))
    record = os.environ["OPENER_RECORD"]
    with open(record + ".part", "w") as out:
        json.dump({"argv": sys.argv[1:], "blocked": blocked, "descriptors": descriptors}, out)
    os.rename(record + ".part", record)
""")


def wait_until(condition, limit, what):
    end = time.monotonic() + limit
    while not condition():
        if time.monotonic() > end:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.02)


class Console:
    """quelmo-console with the fake opener first on its PATH; it ends when its input closes."""

    def __init__(self, folder):
        self.log_path = folder / "console.log"
        self.record = folder / "opener.json"
        bin_dir = folder / "bin"
        bin_dir.mkdir()
        opener = bin_dir / "xdg-open"
        opener.write_text(FAKE_OPENER)
        opener.chmod(0o755)
        self.log = open(self.log_path, "w")
        env = dict(os.environ, PATH=str(bin_dir), OPENER_RECORD=str(self.record))
        self.process = subprocess.Popen([CONSOLE, "--debug"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=self.log, text=True, env=env)

    def ask(self, *requests):
        """Sends the requests at once; their answers, each with the seconds it took to arrive."""
        sent = time.monotonic()
        self.process.stdin.write("".join(json.dumps(r) + "\n" for r in requests))
        self.process.stdin.flush()
        answers = []
        while len(answers) < len(requests):
            message = json.loads(self.process.stdout.readline())
            if "event" not in message:
                answers.append((message, time.monotonic() - sent))
        return answers

    def reveal(self, path):
        [(answer, _)] = self.ask({"cmd": "show_path_in_file_manager", "args": {"path": path}})
        return answer

    def close(self):
        """Ends the console; its log lines."""
        self.process.stdin.close()
        self.process.wait(30)
        self.process.stdout.close()
        self.log.close()
        return self.log_path.read_text().splitlines()


class FileManagerReveal(dbusmock.DBusTestCase):
    @classmethod
    def setUpClass(cls):
        cls.start_session_bus()
        cls.bus = cls.get_dbus(system_bus=False)

    def setUp(self):
        self.mock_process = self.spawn_server(
            "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
            "org.freedesktop.FileManager1", system_bus=False, stdout=subprocess.DEVNULL)
        self.mock = dbus.Interface(
            self.bus.get_object("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1"),
            dbusmock.MOCK_IFACE)
        self.folder = Path(tempfile.mkdtemp(prefix="quelmo-reveal-"))
        self.console = Console(self.folder)

    def tearDown(self):
        if self.console.process.poll() is None:
            self.console.process.kill()
            self.console.close()
        self.mock_process.terminate()
        self.mock_process.wait()
        subprocess.run(["rm", "-rf", str(self.folder)], check=True)

    def show_items(self, code):
        self.mock.AddMethod("", "ShowItems", "ass", "", code)

    def test_an_existing_path_is_shown_selected_as_a_percent_encoded_file_uri(self):
        self.show_items("")
        walks = self.folder / "My Walks"
        walks.mkdir()
        (walks / "100% done.txt").write_text("")
        path = str(walks / "100% done.txt")

        self.assertEqual(self.console.reveal(path), {"result": None})
        wait_until(lambda: self.mock.GetCalls(), 5, "the ShowItems call")
        log = self.console.close()

        [call] = self.mock.GetCalls()
        self.assertEqual(str(call[1]), "ShowItems")
        self.assertEqual([str(u) for u in call[2][0]], ["file://" + urllib.parse.quote(path)])
        self.assertIn(f"[quelmo_lib::utils::commands][DEBUG] show_path_in_file_manager: {path}", "\n".join(log))
        self.assertFalse(self.console.record.exists(), "the opener ran although the file manager answered")

    def test_paths_that_name_nothing_open_nothing(self):
        self.show_items("")
        cases = [("relative", "relative/file.txt"),
                 ("missing", str(self.folder / "gone" / "file.txt")),
                 ("line feed", str(self.folder) + "/two\nlines")]
        for name, path in cases:
            with self.subTest(name):
                self.assertEqual(self.console.reveal(path), {"result": None})
        # A request after them that does reach the bus, so the ones before had their chance.
        (self.folder / "here").write_text("")
        self.console.reveal(str(self.folder / "here"))
        wait_until(lambda: self.mock.GetCalls(), 5, "the ShowItems call")
        log = self.console.close()

        self.assertEqual([[str(u) for u in c[2][0]] for c in self.mock.GetCalls()],
                         [["file://" + urllib.parse.quote(str(self.folder / "here"))]])
        self.assertFalse(self.console.record.exists(), "the opener ran for a path that names nothing")
        # The path's line feed is escaped: the Debug line stays one line.
        self.assertIn(f"[quelmo_lib::utils::commands][DEBUG] show_path_in_file_manager: {self.folder}/two\\nlines",
                      "\n".join(log))
        self.assertNotIn("lines", [line.strip() for line in log])

    def test_a_failing_file_manager_opens_the_folder_with_a_clean_start(self):
        self.show_items("raise dbus.exceptions.DBusException('no window', name='org.freedesktop.DBus.Error.Failed')")
        (self.folder / "walk.csv").write_text("")

        self.assertEqual(self.console.reveal(str(self.folder / "walk.csv")), {"result": None})
        wait_until(self.console.record.exists, 10, "the system opener")
        self.console.close()

        record = json.loads(self.console.record.read_text())
        self.assertEqual(record["argv"], [str(self.folder)])
        blocked = int(record["blocked"], 16)
        self.assertEqual(blocked, 0, f"blocked signals {blocked:#x}, SIGTERM is {1 << (signal.SIGTERM - 1):#x}")
        self.assertEqual(sorted(record["descriptors"]), ["0", "1", "2"], record["descriptors"])

    def test_a_slow_file_manager_delays_no_other_answer(self):
        self.show_items("time.sleep(2)")
        (self.folder / "walk.csv").write_text("")
        reveal = {"cmd": "show_path_in_file_manager", "args": {"path": str(self.folder / "walk.csv")}}
        # The first call opens the session-bus connection; the delay is measured after it.
        self.console.ask(reveal)
        wait_until(lambda: self.mock.GetCalls(), 5, "the first ShowItems call")

        answers = self.console.ask(*[reveal] * 10, {"cmd": "ftms_get_state", "args": {}})
        state, delay = answers[-1]
        self.assertIn("result", state)
        print(f"\nftms_get_state answered {delay * 1000:.1f} ms after ten reveals", file=sys.stderr)
        # Each reveal would hold its answer for the file manager's 2 s; none may.
        self.assertLess(delay, 1.0)


if __name__ == "__main__":
    unittest.main(testRunner=unittest.TextTestRunner(stream=sys.stdout, verbosity=2))
