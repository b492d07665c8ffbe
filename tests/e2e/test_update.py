"""The update check at start of the real window, against a loopback HTTPS release server: no
newer release, a server that never answers, and a newer release signed with another key."""
import subprocess
import time
import unittest

from harness import ShellTestCase, wait_until
from release_server import ReleaseServer, SilentServer, program_copy

CHECKING = "Checking for updates..."


class UpdateCase(ShellTestCase):
    def update_lines(self):
        marks = [CHECKING, "No updates found!", "Found available update: v", "Failed to check for updates: ",
                 "Failed to download update: ", "Update installed, relaunching app..."]
        return [line.split("] ", 1)[1] for line in self.log_text().splitlines() if any(m in line for m in marks)]

    def seconds_since_start(self):
        return time.time() - self.start_times()[-1]


class NoNewerReleaseTest(UpdateCase):
    @classmethod
    def session_env(cls):
        cls.releases = ReleaseServer(cls.tmp / "keys", "0.2.6")
        return cls.releases.app_env(cls.releases.start(), program_copy(cls.tmp / "install"))

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.releases.stop()

    def test_logs_the_two_lines_and_shows_the_panel(self):
        self.wait_for_view()
        self.assertEqual(self.releases.requests, ["/latest.json"])
        self.assertEqual(self.update_lines(), [CHECKING, "No updates found!"])
        self.assertIn("[INFO] No updates found!", self.log_text())


class SilentEndpointTest(UpdateCase):
    @classmethod
    def session_env(cls):
        cls.silent = SilentServer()
        cls.releases = ReleaseServer(cls.tmp / "keys", "9.0.0")
        return cls.releases.app_env(f"https://localhost:{cls.silent.port}/latest.json",
                                    program_copy(cls.tmp / "install"))

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.silent.stop()

    def test_the_start_goes_on_within_the_updaters_limits(self):
        self.wait_for_view(timeout=25)
        self.assertLess(self.seconds_since_start(), 20)
        self.assertTrue(self.silent.accepted, "the updater reached the server")
        lines = self.update_lines()
        self.assertEqual(lines[:1], [CHECKING])
        self.assertEqual(len(lines), 2, lines)
        self.assertTrue(lines[1].startswith("Failed to check for updates: "), lines)


class ReleaseSignedWithAnotherKeyTest(UpdateCase):
    @classmethod
    def session_env(cls):
        cls.releases = ReleaseServer(cls.tmp / "keys", "9.0.0", signed_by="stranger")
        cls.installed = program_copy(cls.tmp / "install")
        cls.installed_bytes = cls.installed.read_bytes()
        return cls.releases.app_env(cls.releases.start(), cls.installed)

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.releases.stop()

    def test_is_refused_shown_to_the_user_and_the_panel_comes_up(self):
        self.wait_for_view()
        lines = self.update_lines()
        self.assertEqual(lines[:2], [CHECKING, "Found available update: v9.0.0"])
        self.assertEqual(len(lines), 3, lines)
        self.assertTrue(lines[2].startswith("Failed to download update: SIGNATURE_INVALID"), lines)
        display = {"DISPLAY": self.env["DISPLAY"]}
        wait_until(lambda: subprocess.run(["xdotool", "search", "--name", "^Update failed$"], env=display,
                                          capture_output=True, text=True).stdout.split(), 10, "the error box")
        self.assertEqual(self.installed.read_bytes(), self.installed_bytes)
        self.assertEqual(sorted(p.name for p in self.installed.parent.iterdir()), ["Quelmo.AppImage"])
        self.assertEqual(self.releases.requests, ["/latest.json", "/release"])


if __name__ == "__main__":
    unittest.main()
