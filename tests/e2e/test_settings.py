"""The settings file in the real window: kept across a restart, and a broken file kept aside."""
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
        record = self.with_services("async (root) => root.appSettings.settingsSync")[1]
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


if __name__ == "__main__":
    unittest.main()
