"""The settings file in the real window: kept across a restart, a broken file kept aside, a file it
cannot read left alone, and a close that always ends."""
import os
import time
import unittest

from harness import ShellTestCase, wait_until

DEFAULT_TEXT = (
    '{"units":"METRIC","gameInput_default_autowalkEnabled":false,"gameInput_default_compensateHmdYaw":false,'
    '"gameInput_default_speedMultiplier":1,"gameInput_default_inputMode":"VRChatOSC","treadmill_default_userSpeedLimit":0,'
    '"treadmill_default_startSpeed":2,"stats_steps":0,"stats_distance":0,"driver":"WALKINGPAD","wsApi_enabled":false,'
    '"wsApi_port":54126,"notifications_provider":"XSOVERLAY","notification_steps_milestone":500,'
    '"notification_distance_milestone":0.5,"walkingPad_controlMode":"Quelmo"}')


class SettingsAcrossARestartTest(ShellTestCase):
    data_files = {"app_settings.dat": '{"units":"IMPERIAL","zzz":1}'}

    def settings_text(self):
        path = self.app_data / "app_settings.dat"
        return path.read_text() if path.exists() else None

    def test_a_change_is_saved_kept_at_the_close_and_read_at_the_next_start(self):
        self.wait_for_view()
        full = DEFAULT_TEXT.replace('"METRIC"', '"IMPERIAL"')[:-1] + ',"zzz":1}'
        wait_until(lambda: self.settings_text() == full, 5, "the full form of the file")

        self.assertEqual(self.with_services("async (root) => root.appSettings.updateSettings({units: 'METRIC'})"), ["ok", None])
        wait_until(lambda: '"units":"METRIC"' in (self.settings_text() or ""), 2, "the change in the file")

        self.session.run("window.__QUELMO_IPC__.invoke('plugin:window|close', {})")
        self.assertEqual(self.wait_for_exit(runs=1, timeout=10), 0)
        self.assertIn("Running app quit task SETTINGS_SAVE", self.log_text())
        self.assertIn("App quit task SETTINGS_SAVE completed. (continue=true)", self.log_text())

        self.restart()
        self.wait_for_view()
        record = self.with_services("async (root) => root.appSettings.state")[1]
        self.assertEqual([record["units"], record["zzz"]], ["METRIC", 1])
        self.assertEqual(sorted(p.name for p in self.app_data.iterdir() if p.name != "logs"), ["app_settings.dat"])


class BrokenSettingsFileTest(ShellTestCase):
    data_files = {"app_settings.dat": "not json"}

    def test_the_file_is_kept_aside_the_user_told_and_the_defaults_saved_with_the_first_change(self):
        self.wait_for_view()
        notice = self.session.run(
            "const n = document.querySelector('app-root').shadowRoot.querySelector('[role=status]');"
            "return n && n.textContent")
        self.assertIn("app_settings.dat.bad", notice)
        self.assertEqual((self.app_data / "app_settings.dat.bad").read_bytes(), b"not json")
        self.with_services("async (root) => root.appSettings.updateSettings({units: 'IMPERIAL'})")
        wait_until(lambda: (self.app_data / "app_settings.dat").exists(), 5, "the first save")
        self.assertEqual((self.app_data / "app_settings.dat").read_text(), DEFAULT_TEXT.replace('"METRIC"', '"IMPERIAL"'))


def notice_text(test):
    return test.session.run(
        "const n = document.querySelector('app-root').shadowRoot.querySelector('[role=status]');"
        "return n && n.textContent")


def close_window(test):
    test.session.run("window.__QUELMO_IPC__.invoke('plugin:window|close', {})")


class LinkedSettingsFileTest(ShellTestCase):
    """A settings file that is a link to another folder, as dotfile managers make them: the file
    scope refuses it, the user is told, and nothing is written over it or beside it."""
    LINKED = '{"units":"IMPERIAL","stats_steps":123456}'

    @classmethod
    def start_session(cls):
        if not hasattr(cls, "linked"):
            cls.linked = cls.tmp / "dotfiles" / "app_settings.dat"
            cls.linked.parent.mkdir()
            cls.linked.write_text(cls.LINKED)
            (cls.app_data / "app_settings.dat").symlink_to(cls.linked)
        super(LinkedSettingsFileTest, cls).start_session()

    def test_is_named_in_a_notice_and_left_unchanged_through_a_change_and_a_close(self):
        self.wait_for_view()
        self.assertIn("app_settings.dat", wait_until(lambda: notice_text(self), 5, "the notice"))
        self.assertEqual(self.with_services("async (root) => root.appSettings.updateSettings({units: 'METRIC'})"), ["ok", None])
        time.sleep(1.5)
        close_window(self)
        self.assertEqual(self.wait_for_exit(runs=1, timeout=10), 0)
        self.assertEqual(self.linked.read_text(), self.LINKED)
        self.assertTrue((self.app_data / "app_settings.dat").is_symlink())
        self.assertEqual(sorted(p.name for p in self.app_data.iterdir() if p.name != "logs"), ["app_settings.dat"])


class FailingExistenceCheckTest(ShellTestCase):
    """A settings file whose existence cannot be checked (a link that points at itself) is
    left as it was."""

    @classmethod
    def start_session(cls):
        if not hasattr(cls, "looped"):
            cls.looped = cls.app_data / "app_settings.dat"
            cls.looped.symlink_to(cls.looped)
        super(FailingExistenceCheckTest, cls).start_session()

    def test_the_file_is_left_as_it_was(self):
        self.wait_for_view()
        self.assertIn("app_settings.dat could not be read", wait_until(lambda: notice_text(self), 5, "the notice"))
        self.with_services("async (root) => root.appSettings.updateSettings({units: 'IMPERIAL'})")
        time.sleep(1.5)
        close_window(self)
        self.assertEqual(self.wait_for_exit(runs=1, timeout=10), 0)
        self.assertEqual(os.readlink(self.looped), str(self.looped))
        self.assertEqual(sorted(p.name for p in self.app_data.iterdir() if p.name != "logs"), ["app_settings.dat"])


class WrongTypedSettingTest(ShellTestCase):
    data_files = {"app_settings.dat": '{"stats_steps":"123456","units":"IMPERIAL"}'}

    def test_the_original_is_kept_as_bad_and_the_user_told(self):
        self.wait_for_view()
        self.assertIn("app_settings.dat.bad", wait_until(lambda: notice_text(self), 5, "the notice"))
        self.assertEqual((self.app_data / "app_settings.dat.bad").read_text(), self.data_files["app_settings.dat"])
        wait_until(lambda: '"stats_steps":0' in (self.app_data / "app_settings.dat").read_text(), 5, "the rewritten file")
        self.assertIn('"units":"IMPERIAL"', (self.app_data / "app_settings.dat").read_text())


class HangingQuitTaskTest(ShellTestCase):
    def test_the_app_exits_within_10_s_of_the_close_request_with_an_error_line(self):
        self.wait_for_view()
        registered = self.with_services("async (root) => root.appQuit.onAppQuit('NEVER_ENDS', () => new Promise(() => {}), 50)")
        self.assertEqual(registered, ["ok", None])
        asked = time.monotonic()
        close_window(self)
        self.assertEqual(self.wait_for_exit(runs=1, timeout=10), 0)
        self.assertLess(time.monotonic() - asked, 10)
        self.assertIn("App quit task NEVER_ENDS did not end within 5000 ms; the close goes on without it", self.log_text())


if __name__ == "__main__":
    unittest.main()
