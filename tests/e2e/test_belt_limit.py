"""The limit holds on the belt, not only on what the app writes, in the real window against the
fake BlueZ's FTMS treadmill answering each write 50 ms late: a treadmill that refuses a speed while
its belt stands starts at its own 6 km/h above the limit of 2, gets the limit written as soon as a
report shows it and runs on at 2; one that refuses every speed has its belt stopped, with one Warn
line that says why; a belt walking below the limit and raised above it at the treadmill's console
gets a speed within the limit written as soon as a report shows it. A speed refused before the
start holds no start back."""
import json
import re
import struct
import time
import unittest

import dbus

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


def speed_written(text):
    """km/h of a Set Target Speed write ("02 lo hi"); None for any other write."""
    data = bytes.fromhex(text)
    return int.from_bytes(data[1:3], "little") / 100 if data[0] == 0x02 and len(data) == 3 else None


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

    def console_speed(self, kmh):
        """The treadmill's console sets `kmh`: a second client on its control point, as the
        treadmill's own remote is; the app hears of it only from the treadmill. Answers the time
        the console's write was done."""
        bus = dbus.bus.BusConnection(self.bluez.address)
        self.addCleanup(bus.close)
        objects = dbus.Interface(bus.get_object("org.bluez", "/"), "org.freedesktop.DBus.ObjectManager")
        path = [path for path, interfaces in objects.GetManagedObjects().items()
                if str(interfaces.get("org.bluez.GattCharacteristic1", {}).get("UUID", "")).startswith("00002ad9")][0]
        control_point = dbus.Interface(bus.get_object("org.bluez", path), "org.bluez.GattCharacteristic1")
        for value in (b"\x00", b"\x02" + struct.pack("<H", round(kmh * 100))):
            control_point.WriteValue(dbus.ByteArray(value), {"type": "request"})
        return time.monotonic()

    def test_3_a_belt_raised_above_the_limit_at_the_console_gets_a_speed_within_it_written_at_once(self):
        # The app's target is taken while standing: the belt starts at it, below the limit.
        self.bluez.control.Configure("ftms", {"start_speed": 0.0})
        stops_said = self.log_text().count(ABOVE_LIMIT)
        asked = time.monotonic()
        self.service_value("root.treadmill.requestTarget(1.5)")
        start = self.first_write(asked, START, 5)
        # The speeds that follow the start (once the belt shows it, and a second after it) are out
        # by then: from then on, for 10 s after the start, only the limit's rule writes one.
        time.sleep(max(0.0, start + 2.5 - time.monotonic()))
        wait_until(lambda: self.bluez.belt("ftms")["speed"] == 1.5, 3, "the belt at 1.5 km/h")
        self.wait_for_value(f"{STATE}.currentSpeed", lambda v: v == 1.5, 3, "the page to see the belt at 1.5")

        raised = self.console_speed(6.0)
        above, speed = self.first_report_above_the_limit(raised)
        self.assertEqual([text for at, text in self.control_writes(raised) if at < above], [],
                         "nothing written before the report")
        held, text = wait_until(lambda: [(at, text) for at, text in self.control_writes(above)
                                         if speed_written(text) is not None], 3, "a speed written")[0]
        print(f"\nthe belt raised to 6 km/h at the console {raised - start:.2f} s after the 07: reported at {speed}"
              f" km/h {above - raised:.3f} s later, {text} {held - above:.3f} s after that report")
        self.assertLessEqual(speed_written(text), LIMIT, "a speed within the limit")
        self.assertLessEqual(held - above, 0.5, "written within 0.5 s of the first report above the limit")
        wait_until(lambda: self.bluez.belt("ftms")["speed"] <= LIMIT, 3, "the belt within the limit")
        # Past the 3 s in which a belt above the limit must come down.
        time.sleep(max(0.0, held + 3.5 - time.monotonic()))
        self.assertNotIn(STOP, self.written(start), "the belt is not stopped")
        self.assertTrue(self.bluez.belt("ftms")["running"])
        self.assertEqual(self.service_value(f"{STATE}.targetSpeed"), 1.5)
        self.assertEqual(self.log_text().count(ABOVE_LIMIT), stops_said, "no Warn line")


if __name__ == "__main__":
    unittest.main()
