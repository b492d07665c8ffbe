"""Stops at an FTMS treadmill's console around a START, in the real window against the fake BlueZ's
FTMS treadmill (0.5 to 6.0 km/h, answering each write 50 ms late): a START 0.1 s after a report,
on a treadmill that reports every 3.3 s and walks under the app's start, writes no 07, and a
console stop told by nothing but the next report leaves the belt standing; a START after the app's
own stop is dropped by a stop or pause status from the console 0.02 to 0.2 s later; and a START
during the spin-down of a console stop, on a treadmill that takes it only once its belt stands
and then counts down 4 s, runs the belt without a stop cutting the countdown."""
import json
import time
import unittest

import dbus

from harness import wait_until
from test_belt_guard import START, STATE, STOP
from test_ftms_field import FieldFtmsCase
from test_pad_field import sleep_until

REPORT_INTERVAL = 3.3


class ConsoleStopsTest(FieldFtmsCase):
    data_files = {"app_settings.dat": json.dumps({"driver": "FTMS", "treadmill_default_userSpeedLimit": 6})}

    def starts(self, since):
        """(CLOCK_MONOTONIC seconds, first km/h) of each start the treadmill took after `since`."""
        return [(float(at), float(kmh)) for at, kmh in self.bluez.control.GetStarts() if float(at) > since]

    def test_1_a_start_under_the_apps_start_writes_no_07_with_or_without_a_console_stop_after_it(self):
        # The app sees a 3.3 s gap while the belt stands, as the treadmill reports then too.
        shown = time.monotonic()
        wait_until(lambda: self.reports(shown), 5, "a report")
        configured = time.monotonic()
        self.configure(data_interval_ms=int(REPORT_INTERVAL * 1000))
        wait_until(lambda: self.reports(configured), 5, "a report 3.3 s after the one before")
        for console_stop in (True, False):
            with self.subTest(console_stop=console_stop):
                self.walk_at(3)
                began = time.monotonic()
                report = wait_until(lambda: [at for at, _ in self.reports(began)], 5, "a report")[0]
                sleep_until(report + 0.1)
                pressed = self.tmc_start()
                watched = pressed
                if console_stop:
                    sleep_until(pressed + 0.5)
                    console = time.monotonic()
                    self.bluez.control.StopAtTreadmill("")
                    # Watched for two report intervals past the report that shows the belt standing.
                    standing = wait_until(lambda: [at for at, speed in self.reports(console) if speed == 0],
                                          REPORT_INTERVAL + 1.5, "a report of the belt standing")[0]
                    watched = standing
                sleep_until(watched + 2 * REPORT_INTERVAL + 0.3)
                belt = self.bluez.belt("ftms")
                target = self.service_value(f"{STATE}.targetSpeed")
                print("\nSTART 0.1 s after a report, walking at 3 under the app's start"
                      + (f", a console stop without status {console - pressed:.2f} s later" if console_stop else "")
                      + f": reports {[(round(at - pressed, 2), speed) for at, speed in self.reports(report - 0.01)]},"
                      f" written {[(round(at - pressed, 2), text) for at, text in self.control_writes(pressed)]}"
                      f" (s from START); the belt at {belt['speed']} km/h, target {target}")
                self.assertNotIn(START, self.written(pressed), "no 07 after START")
                if console_stop:
                    self.assertFalse(belt["running"], "the belt stands")
                    self.assertEqual(target, 0)
                else:
                    # START's own speed is a target like any other.
                    self.assertTrue(belt["running"] and belt["speed"] > 0, "the belt walks on")
                    self.assertEqual(target, belt["speed"])
                self.stop_belt()

    def test_2_a_start_after_the_apps_stop_is_dropped_by_a_stop_or_pause_from_the_console_just_after_it(self):
        def user_stop():
            self.bluez.control.StopAtTreadmill("user")

        def pause():
            # The console pauses: the belt stands, told by 02 02.
            self.bluez.control.StopAtTreadmill("")
            self.bluez.control.Notify("ftms", "2ada", dbus.ByteArray(b"\x02\x02"))

        for status, console in (("02 01", user_stop), ("02 02", pause)):
            for delay in (0.02, 0.1, 0.2):
                with self.subTest(status=status, delay=delay):
                    self.walk_at(3)
                    stop_at = self.first_write(self.tmc_stop(), STOP, 1)
                    self.wait_standing()
                    sleep_until(stop_at + 4)
                    pressed = self.tmc_start()
                    sleep_until(pressed + delay)
                    console()
                    told = [float(at) for data, at in self.bluez.control.GetNotifications("ftms", "2ada")
                            if float(at) > pressed and bytes(data).hex(" ") == status][0]
                    sleep_until(told + 3)
                    belt = self.bluez.belt("ftms")
                    target = self.service_value(f"{STATE}.targetSpeed")
                    print(f"\nSTART 4 s after the app's stop, the console's {status} {told - pressed:.3f} s later:"
                          f" written {[(round(at - pressed, 3), text) for at, text in self.control_writes(pressed)]}"
                          f" (s from START); starts taken"
                          f" {[(round(at - pressed, 3), kmh) for at, kmh in self.starts(pressed)]};"
                          f" the belt at {belt['speed']} km/h, target {target}")
                    self.assertNotIn(START, [text for at, text in self.control_writes(told)], "no 07 after the status")
                    self.assertFalse(belt["running"], "the belt stands")
                    self.assertEqual(target, 0)

    def test_3_a_start_during_a_console_spin_down_on_a_treadmill_that_starts_only_from_standing_runs_the_belt(self):
        self.configure(slowdown_kmh_per_s=1.0)
        # Past the target the app writes again 1 s after its start.
        sleep_until(self.walk_at(3) + 1.5)
        self.configure(start_ramp_ms=4000, start_after_spin_down=True)
        console = time.monotonic()
        self.bluez.control.StopAtTreadmill("")
        shown = self.slowing_shown(console, 3, 4)
        sleep_until(shown + 0.1)
        pressed = self.tmc_start()
        start = self.first_write(pressed, START, 1)
        taken = wait_until(lambda: self.starts(pressed), 6, "the start taken once the belt stands")[0][0]
        counted_down = taken + 4
        sleep_until(counted_down + 5)
        belt = self.bluez.belt("ftms")
        target = self.service_value(f"{STATE}.targetSpeed")
        print(f"\nSTART {pressed - console:.2f} s into a console stop's spin-down, once the reports showed it:"
              f" 07 {start - pressed:.3f} s later, the start taken {taken - console:.2f} s after the stop;"
              f" reports {[(round(at - console, 2), speed) for at, speed in self.reports(console)]},"
              f" written {[(round(at - console, 2), text) for at, text in self.control_writes(console)]}"
              f" (s from the console stop); 5 s after the countdown the belt at {belt['speed']} km/h, target {target}")
        self.assertLessEqual(start - pressed, 0.3, "the 07 at once")
        self.assertNotIn(STOP, self.written(start), "no stop cutting the countdown")
        self.assertTrue(belt["running"] and belt["speed"] > 0, "the belt runs 5 s after the countdown")
        # START's own speed is the target.
        self.assertEqual(target, belt["speed"])
        self.assertEqual([kmh for _, kmh in self.starts(pressed)], [target], "one start, at the target")


if __name__ == "__main__":
    unittest.main()
