"""show_path_in_file_manager reaches the desktop's file manager over the session bus.

A fake org.freedesktop.FileManager1 (python-dbusmock) runs on a private session bus; the real
core (quelmo-console) is asked to reveal paths.
"""
import json
import os
import subprocess
import sys
import unittest

import dbus
import dbusmock

CONSOLE = os.path.join(os.environ["QUELMO_BINARY_DIR"], "tests/tools/quelmo-console")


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
        self.mock.AddMethod("", "ShowItems", "ass", "", "")

    def tearDown(self):
        self.mock_process.terminate()
        self.mock_process.wait()

    def reveal(self, path):
        requests = json.dumps({"cmd": "show_path_in_file_manager", "args": {"path": path}}) + "\n"
        out = subprocess.run([CONSOLE, "--debug"], input=requests, capture_output=True, text=True, timeout=30,
                             env=dict(os.environ, PATH="/nonexistent"))
        # Answers only: other modules send events of their own (headset tracking at start).
        answers = [line for line in map(json.loads, out.stdout.splitlines()) if "event" not in line]
        self.assertEqual(answers, [{"result": None}])
        return out.stderr

    def test_absolute_path_is_sent_as_percent_encoded_file_uri(self):
        log = self.reveal("/tmp/My Walks/100% done.txt")
        calls = self.mock.GetCalls()
        self.assertEqual(len(calls), 1)
        self.assertEqual(str(calls[0][1]), "ShowItems")
        self.assertEqual([str(u) for u in calls[0][2][0]], ["file:///tmp/My%20Walks/100%25%20done.txt"])
        self.assertIn("[quelmo_lib::utils::commands][DEBUG] show_path_in_file_manager: /tmp/My Walks/100% done.txt", log)

    def test_relative_path_makes_no_call(self):
        self.reveal("relative/file.txt")
        self.assertEqual(len(self.mock.GetCalls()), 0)


if __name__ == "__main__":
    unittest.main(testRunner=unittest.TextTestRunner(stream=sys.stdout, verbosity=2))
