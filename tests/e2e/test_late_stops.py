"""Starts and stops around the app's own, in the real window against the fake BlueZ (its FTMS
treadmill answering each write 50 ms late): a treadmill that sends no "started" status shows its
start by the speed it reports, so its belt runs on; a stop at the console after a new start is a
stop at the treadmill, even within 3 s of the app's own stop. A WalkingPad stopped at the pad
before any status showed it running has shown nothing of its start: the start stays under way,
and START writes it again. START after either starts again."""
import json
import time
import unittest

from harness import wait_until
from test_belt_guard import START, STATE, STOP, FtmsGuardTestCase, OscSending
from test_driver_stops import WalkingPadTestCase
from test_late_answers import LateFtms
from test_pad_requests import MANUAL, START_FRAME

OUTSIDE_STOP = "The treadmill was stopped outside the app ("
NO_START = "did not start within 10 s"

# Notes the wall-clock time (ms) of the first state after now whose target is 0.
WATCH_TARGET_ZERO = """(() => {
    window.__targetZeroAt = null;
    window.__targetWatch?.unsubscribe();
    window.__targetWatch = root.treadmill.state$.subscribe(s => {
        if (s.targetSpeed === 0 && window.__targetZeroAt === null) window.__targetZeroAt = Date.now();
    });
})()"""


class StopWatching:
    """TMC_Start and TMC_Stop over OSC, and when the page's target went to 0."""

    def tmc(self, button):
        pressed = self.press(f"/avatar/parameters/TMC_{button}")
        self.release(f"/avatar/parameters/TMC_{button}")
        return pressed

    def watch_target_zero(self):
        """From now on the page notes when its target first is 0; the target must be above 0 now."""
        self.service_value(WATCH_TARGET_ZERO)
        self.addCleanup(self.service_value, "window.__targetWatch.unsubscribe()")
        self.assertIsNone(self.service_value("window.__targetZeroAt"), "the target is above 0 when the watch begins")

    def target_zero_at(self, timeout):
        """CLOCK_MONOTONIC seconds at which the page's target went to 0."""
        at_ms = wait_until(lambda: self.service_value("window.__targetZeroAt"), timeout, "the target at 0")
        return at_ms / 1000 - time.time() + time.monotonic()


class FtmsLateStopsTest(StopWatching, LateFtms, OscSending, FtmsGuardTestCase):
    """TMC_Start asks for 2 km/h (the start speed), under the stored limit of 5."""
    data_files = {"app_settings.dat": json.dumps({"driver": "FTMS", "treadmill_default_userSpeedLimit": 5})}

    def setUp(self):
        self.wait_for_view()
        self.start_osc()
        self.wait_connected()
        self.wait_standing()
        self.addCleanup(self.service_value, "root.treadmill.requestStop()")

    def walk_at_2(self):
        started = self.tmc("Start")
        self.first_write(started, START, 5)
        wait_until(lambda: self.bluez.belt("ftms")["speed"] == 2.0, 10, "the belt at 2 km/h")
        self.wait_for_value(f"{STATE}.currentSpeed", lambda v: v == 2, 5, "the page to see the belt at 2 km/h")

    def test_1_a_start_shown_only_by_the_reported_speed_runs_on(self):
        self.walk_at_2()
        self.bluez.control.StopAtTreadmill("user")
        self.wait_for_value(f"{STATE}.targetSpeed", lambda v: v == 0, 5, "the target at 0")
        # From now on no statuses: no "started" (04) after the next start.
        self.bluez.control.Configure("ftms", {"machine_status": False})
        self.addCleanup(self.bluez.control.Configure, "ftms", {"machine_status": True})
        no_start_said = self.log_text().count(NO_START)

        started = self.tmc("Start")
        start = self.first_write(started, START, 5)
        self.wait_for_value(f"{STATE}.currentSpeed", lambda v: v == 2, 5, "the page to see the belt at 2 km/h")
        time.sleep(max(0.0, start + 15 - time.monotonic()))
        print(f"\nstarted without a status: written in the 15 s after the start {self.written(start)}")
        self.assertNotIn(STOP, self.written(start), "no stop since the start")
        self.assertTrue(self.bluez.belt("ftms")["running"])
        self.assertEqual(self.service_value(f"{STATE}.targetSpeed"), 2)
        self.assertEqual(self.log_text().count(NO_START), no_start_said, "no \"did not start\" line")

    def test_2_a_stop_at_the_console_after_a_new_start_is_a_stop_at_the_treadmill(self):
        for notice in ("user", ""):
            with self.subTest(notice=notice):
                self.wait_standing()
                self.walk_at_2()
                outside_said = self.log_text().count(OUTSIDE_STOP)
                no_start_said = self.log_text().count(NO_START)
                stopped = self.tmc("Stop")
                time.sleep(max(0.0, stopped + 0.5 - time.monotonic()))
                started = self.tmc("Start")
                start = self.first_write(started, START, 2)
                self.wait_for_value(f"{STATE}.targetSpeed", lambda v: v == 2, 2, "the target of the new start")
                self.watch_target_zero()
                time.sleep(max(0.0, stopped + 2.2 - time.monotonic()))
                console = time.monotonic()
                self.bluez.control.StopAtTreadmill(notice)
                zero_at = self.target_zero_at(5)
                print(f"\nTMC_Stop, TMC_Start {start - stopped:.2f} s later (the 07), the console stop {notice!r}"
                      f" {console - stopped:.2f} s after TMC_Stop: the target 0 {zero_at - console:.3f} s later")
                self.assertLessEqual(zero_at - console, 1.5, "the target 0 within 1.5 s of the console stop")
                wait_until(lambda: self.log_text().count(OUTSIDE_STOP) == outside_said + 1, 3,
                           "the \"stopped outside the app\" line")
                self.assertEqual(self.log_text().count(NO_START), no_start_said, "no \"did not start\" line")

                again = self.tmc("Start")
                self.first_write(again, START, 5)
                wait_until(lambda: self.bluez.belt("ftms")["running"], 5, "the belt running again")
                self.service_value("root.treadmill.requestStop()")


class PadLateStopTest(StopWatching, WalkingPadTestCase):
    """The R1 Pro in Manual mode from the start, its belt standing; no stored limit."""
    data_files = {"app_settings.dat": json.dumps({"driver": "WALKINGPAD"})}

    @classmethod
    def session_env(cls):
        env = super().session_env()
        cls.bluez.control.Configure("walkingpad", {"mode": MANUAL})
        return env

    def test_a_pad_stopped_at_its_button_right_after_the_start_frame_keeps_its_start_and_a_start_runs_it(self):
        self.addCleanup(self.service_value, "root.treadmill.requestStop()")
        self.assertEqual(self.bluez.belt("walkingpad")["mode"], MANUAL)
        self.assertFalse(self.bluez.belt("walkingpad")["running"])
        outside_said = self.log_text().count(OUTSIDE_STOP)
        started = self.tmc("Start")
        # The pad starts without a countdown; it is stopped before any status could show it running.
        deadline = started + 10
        while START_FRAME not in [text for _, text in self.frames(started)] and time.monotonic() < deadline:
            time.sleep(0.005)
        self.bluez.control.StopAtPad()
        stopped = time.monotonic()
        frame_at = [at for at, text in self.frames(started) if text == START_FRAME][0]
        self.assertFalse(self.bluez.belt("walkingpad")["running"])
        # A pad that has shown nothing of its start still has it under way: a standing status is no
        # stop at the pad, as a pad may show its start seconds late.
        time.sleep(2.5)
        self.assertEqual(self.log_text().count(OUTSIDE_STOP), outside_said, "no stop outside the app")
        self.assertGreater(self.service_value(f"{STATE}.targetSpeed"), 0)

        again = self.tmc("Start")
        wait_until(lambda: START_FRAME in [text for _, text in self.frames(again)], 5, "the start frame again")
        wait_until(lambda: self.bluez.belt("walkingpad")["running"], 5, "the belt running")
        written = [at for at, text in self.frames(again) if text == START_FRAME][0]
        print(f"\nthe stop at the pad {stopped - frame_at:.3f} s after the start frame; START 2.5 s later:"
              f" its start frame {written - again:.3f} s after it")
        time.sleep(3)
        self.assertTrue(self.bluez.belt("walkingpad")["running"], "the belt keeps running")


if __name__ == "__main__":
    unittest.main()
