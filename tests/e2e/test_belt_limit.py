"""The limit holds on the belt, not only on what the app writes, in the real window against the
fake BlueZ's FTMS treadmill answering each write 50 ms late: a treadmill that refuses a speed while
its belt stands starts at its own 6 km/h above the limit of 2, gets the limit written as soon as a
report shows it and runs on at 2; one that refuses every speed has its belt stopped, with one Warn
line that says why. A speed refused before the start holds no start back."""
import json
import re
import struct
import time
import unittest

from harness import wait_until
from test_belt_guard import START, STATE, STOP, FtmsGuardTestCase, OscSending
from test_late_answers import LateFtms

LIMIT = 2.0
AT_LIMIT = "02 c8 00"  # Set Target Speed 2.0 km/h
TOLERANCE = 0.4  # km/h a reported belt may be above the limit
REFUSED_LINE = re.compile(r"\[WARN\] FTMS Treadmill Driver: The treadmill refused the speed of 2 km/h while its belt"
                          r" ran at 6 km/h, above the limit of 2 km/h; belt stopped$", re.MULTILINE)
ABOVE_LIMIT = "above the limit of"
NO_START = "did not start within 10 s"


def reported_speed(data):
    """km/h of a Treadmill Data value (flags, then the speed in 0.01 km/h)."""
    return struct.unpack("<H", bytes(data[2:4]))[0] / 100


class BeltAboveTheLimitTest(LateFtms, OscSending, FtmsGuardTestCase):
    """The treadmill holds no target of its own (the app resets it on connecting) and starts at
    6 km/h; the stored limit is 2."""
    data_files = {"app_settings.dat": json.dumps({"driver": "FTMS", "treadmill_default_userSpeedLimit": LIMIT})}

    def setUp(self):
        self.wait_for_view()
        self.start_osc()
        self.wait_connected()
        self.wait_for_value(f"{STATE}.userSpeedLimit", lambda v: v == LIMIT, 5, "the stored limit")
        self.wait_standing()
        # Each case begins once the treadmill has reported its belt standing: until then the app
        # knows only the speed reported before the last stop.
        stood = time.monotonic()
        wait_until(lambda: [data for data, at in self.bluez.control.GetNotifications("ftms", "2acd")
                            if float(at) > stood and reported_speed(data) == 0], 3, "a report of the belt standing")
        self.bluez.control.Configure("ftms", {"start_speed": 6.0})
        self.addCleanup(self.bluez.control.Configure, "ftms", {"start_speed": 0.0, "refuse_speed": ""})
        self.addCleanup(self.service_value, "root.treadmill.requestStop()")

    def answers(self, since):
        """(CLOCK_MONOTONIC seconds, hex text) of each control-point answer sent after `since`."""
        return [(float(at), bytes(data).hex(" ")) for data, at in self.bluez.control.GetNotifications("ftms", "2ad9")
                if float(at) > since]

    def first_report_above_the_limit(self, since):
        """CLOCK_MONOTONIC seconds and km/h of the first Treadmill Data after `since` that shows the
        belt above the limit by more than the tolerance."""
        def found():
            return [(float(at), reported_speed(data))
                    for data, at in self.bluez.control.GetNotifications("ftms", "2acd")
                    if float(at) > since and reported_speed(data) > LIMIT + TOLERANCE]
        return wait_until(found, 5, "a report of the belt above the limit")[0]

    def start_refused(self, refusal, result):
        """TMC_Start on a treadmill that refuses the speed: the 02 c8 00 is refused with `result`,
        the 07 written anyway. Returns the time of the 07."""
        self.bluez.control.Configure("ftms", {"refuse_speed": refusal})
        pressed = self.press("/avatar/parameters/TMC_Start")
        self.release("/avatar/parameters/TMC_Start")
        start = self.first_write(pressed, START, 5)
        asked = self.first_write(pressed, AT_LIMIT, 1)
        self.assertLess(asked, start, "the speed is written before the start")
        self.assertIn(f"80 02 {result:02x}", [text for at, text in self.answers(asked) if at < start],
                      "the treadmill refused the speed")
        return start

    # The "always" case first: its treadmill keeps no target, so the next one still starts at 6.
    def test_1_a_treadmill_that_refuses_every_speed_has_its_belt_stopped_with_one_warn_line(self):
        stops_said = self.log_text().count(ABOVE_LIMIT)
        start = self.start_refused("always", 0x03)
        above, speed = self.first_report_above_the_limit(start)
        stopped = self.first_write(above, STOP, 5)
        print(f"\nrefusing every speed: the belt reported at {speed} km/h {above - start:.3f} s after the 07,"
              f" 08 01 {stopped - above:.3f} s later")
        self.assertLessEqual(stopped - above, 3.0, "the belt stopped within 3 s of the first report above the limit")
        self.wait_for_value(f"{STATE}.targetSpeed", lambda v: v == 0, 5, "the target at 0")
        wait_until(lambda: not self.bluez.belt("ftms")["running"], 5, "the belt to stand")
        self.assertEqual(self.log_text().count(ABOVE_LIMIT), stops_said + 1, "one Warn line")
        self.assertRegex(self.log_text(), REFUSED_LINE)

    def test_2_a_treadmill_that_refuses_a_speed_while_standing_is_held_to_the_limit_once_it_runs(self):
        stops_said = self.log_text().count(ABOVE_LIMIT)
        no_start_said = self.log_text().count(NO_START)
        start = self.start_refused("standing", 0x04)
        above, speed = self.first_report_above_the_limit(start)
        held = self.first_write(above, AT_LIMIT, 3)
        print(f"\nrefusing a speed while standing: the belt reported at {speed} km/h {above - start:.3f} s after"
              f" the 07, {AT_LIMIT} {held - above:.3f} s later")
        self.assertLessEqual(held - above, 0.5, "the limit written within 0.5 s of the first report above it")
        wait_until(lambda: self.bluez.belt("ftms")["speed"] == LIMIT, 3, "the belt at the limit")
        self.wait_for_value(f"{STATE}.currentSpeed", lambda v: v == LIMIT, 3, "the page to see the belt at 2")
        # Past the 3 s in which a belt above the limit must come down, and the start's 10 s.
        time.sleep(max(0.0, start + 11 - time.monotonic()))
        self.assertNotIn(STOP, self.written(start), "the belt is not stopped")
        self.assertTrue(self.bluez.belt("ftms")["running"])
        self.assertEqual(self.bluez.belt("ftms")["speed"], LIMIT)
        self.assertEqual(self.service_value(f"{STATE}.targetSpeed"), LIMIT)
        self.assertEqual(self.log_text().count(ABOVE_LIMIT), stops_said, "no Warn line")
        self.assertEqual(self.log_text().count(NO_START), no_start_said)


if __name__ == "__main__":
    unittest.main()
