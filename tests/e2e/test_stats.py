"""Walking statistics in the real app: the session recovery file while walking, after a kill -9,
and a file left from an earlier run."""
import json
import os
import re
import signal
import threading
import time

from harness import ShellTestCase, wait_until

RECOVERY = "stat_session.tmp"
SETTINGS = "app_settings.dat"


class StatsTestCase(ShellTestCase):
    def file(self, name):
        path = self.app_data / name
        return path.read_text() if path.exists() else None

    def totals(self):
        text = self.file(SETTINGS)
        record = json.loads(text) if text else {}
        return record.get("stats_distance", 0), record.get("stats_steps", 0)

    def service_value(self, expression):
        outcome = self.with_services(f"async (root) => {expression}")
        self.assertEqual(outcome[0], "ok", outcome)
        return outcome[1]


class CrashRecoveryTest(StatsTestCase):
    data_files = {SETTINGS: '{"driver":"VIRTUAL","stats_distance":0,"stats_steps":0}'}

    def test_a_killed_session_reaches_the_totals_at_the_next_start(self):
        self.wait_for_view()
        wait_until(lambda: self.service_value("root.treadmill.state.deviceSpeedRange.max") == 10, 20, "the range")
        self.service_value("root.treadmill.requestTarget(6)")
        wait_until(lambda: self.service_value("root.treadmill.state.currentSpeed") > 1, 15, "walking")

        text = wait_until(lambda: self.file(RECOVERY), 25, "the recovery file")
        self.assertRegex(text, r'^\{"distanceFrames":\[[^\] ]*\],"stepFrames":\[[^\] ]*\],"timeFrames":\[\{"start":\d+\}\]\}$')
        # Walk on until the file holds some distance, so the totals must visibly grow.
        wait_until(lambda: sum(json.loads(self.file(RECOVERY))["distanceFrames"]) > 5, 30, "a distance in the file")

        os.kill(self.quelmo_pid(), signal.SIGKILL)
        self.wait_for_exit(1)
        session = json.loads(self.file(RECOVERY))
        expected = (sum(session["distanceFrames"]), sum(session["stepFrames"]))
        self.assertGreater(expected[0], 5)
        self.assertEqual(self.totals(), (0, 0))

        # From now until the file is gone, the file must never be gone while the settings lack the totals.
        violations = []
        done = threading.Event()

        def watch():
            while not done.is_set():
                distance, steps = self.totals()
                if self.file(RECOVERY) is None and (abs(distance - expected[0]) > 1e-6 or steps != expected[1]):
                    violations.append((distance, steps))
                time.sleep(0.005)
        watcher = threading.Thread(target=watch)
        watcher.start()
        try:
            self.restart()
            self.wait_for_view()
            wait_until(lambda: self.file(RECOVERY) is None, 20, "the recovery file to go")
        finally:
            done.set()
            watcher.join()
        self.assertEqual(violations, [])
        distance, steps = self.totals()
        self.assertAlmostEqual(distance, expected[0], places=6)
        self.assertEqual(steps, expected[1])


VALID = '{"distanceFrames":[1200.5],"stepFrames":[1500],"timeFrames":[{"start":1,"end":2}]}'


class RestoredFileTest(StatsTestCase):
    data_files = {SETTINGS: '{"stats_distance":0,"stats_steps":0}', RECOVERY: VALID}

    def test_the_file_is_added_and_removed(self):
        self.wait_for_view()
        wait_until(lambda: self.file(RECOVERY) is None, 10, "the recovery file to go")
        text = self.file(SETTINGS)
        self.assertIn('"stats_distance":1200.5', text)
        self.assertIn('"stats_steps":1500', text)


class MalformedFileTest(StatsTestCase):
    data_files = {SETTINGS: '{"stats_distance":0,"stats_steps":0}', RECOVERY: VALID.replace('"end":2', '"end":null')}

    def test_is_refused_with_a_warning_and_removed_about_ten_seconds_later(self):
        self.wait_for_view()
        started = self.start_times()[0]
        wait_until(lambda: "Could not restore session recovery file: " in self.log_text(), 10, "the warning")
        self.assertRegex(self.log_text(), r"\[WARN\] Could not restore session recovery file: timeFrames\.0\.end: ")
        self.assertIsNotNone(self.file(RECOVERY))
        wait_until(lambda: self.file(RECOVERY) is None, 25, "the recovery file to go")
        gone_after = time.time() - started
        self.assertGreater(gone_after, 9)
        self.assertLess(gone_after, 20)
        self.assertEqual(self.totals(), (0, 0))
        self.assertIsNone(re.search(r'"stats_distance":1200', self.file(SETTINGS) or ""))
