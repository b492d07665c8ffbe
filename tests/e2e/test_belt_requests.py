"""The FTMS belt follows requests, in the real window against the fake BlueZ's FTMS treadmill (0.5
to 6.0 km/h, Treadmill Data every 1000 ms), read from the bytes written to its control point: a
start is written once, and a belt that does not start within 10 s, or that ran and stands without
a stop from the app, is a stop outside the app; a stop and a new start that arrive while an
earlier write is still in flight leave the belt at the newest speed; a lower limit or a slower
target reaches a running belt at once; a limit at or below 0 is never "no limit"; and a treadmill
that sends no Machine Status and all-zero data still gets its first state to the page."""
import json
import time
import unittest

from harness import free_port, wait_until
from test_belt_guard import START, STATE, STOP, FtmsGuardTestCase, FtmsOutOfReachAtStart, OscSending, api_command

OUTSIDE_STOP = ("The treadmill was stopped outside the app (belt standing without a stop from the app);"
                " target speed set to 0")
NO_START = "The treadmill did not start within 10 s; target speed set to 0"


def speed_of(text):
    """km/h of a Set Target Speed write ("02 lo hi"); None for any other write."""
    data = bytes.fromhex(text)
    return int.from_bytes(data[1:3], "little") / 100 if data[0] == 0x02 and len(data) == 3 else None


class FtmsRequestCase(FtmsGuardTestCase):
    def speeds(self, since):
        return [speed_of(text) for text in self.written(since) if speed_of(text) is not None]

    def restart_data_interval(self):
        """The treadmill's next Treadmill Data comes a full second from now, so a test knows what
        the app can have seen of the belt in that second."""
        self.bluez.control.Configure("ftms", {"data_interval_ms": 1000})

    def stop_belt(self):
        self.service_value("root.treadmill.requestStop()")
        wait_until(lambda: not self.bluez.belt("ftms")["running"], 10, "the belt to stand")

    def walk_at(self, speed):
        """Starts the standing belt at `speed`; returns the time of its 07."""
        self.wait_standing()
        asked = time.monotonic()
        self.service_value(f"root.treadmill.requestTarget({speed})")
        start = self.first_write(asked, START, 5)
        wait_until(lambda: self.bluez.belt("ftms")["speed"] == speed, 10, f"the belt at {speed} km/h")
        self.wait_for_value(f"{STATE}.currentSpeed", lambda v: v == speed, 5, "the page to see it")
        return start


API_PORT = free_port()


class FtmsRequestsTest(OscSending, FtmsRequestCase):
    data_files = {"app_settings.dat": json.dumps({"driver": "FTMS", "treadmill_default_userSpeedLimit": 6,
                                                  "wsApi_enabled": True, "wsApi_port": API_PORT})}

    def setUp(self):
        self.wait_for_view()
        self.start_osc()
        self.wait_connected()

    def test_1_a_belt_stopped_at_the_console_during_a_slow_start_is_given_up_after_10_s(self):
        self.wait_standing()
        self.bluez.control.Configure("ftms", {"start_ramp_ms": 3000})
        self.addCleanup(self.bluez.control.Configure, "ftms", {"start_ramp_ms": 0})
        self.addCleanup(self.stop_belt)
        given_up_before = self.log_text().count(NO_START)
        asked = time.monotonic()
        self.service_value("root.treadmill.requestTarget(3)")
        start = self.first_write(asked, START, 5)
        time.sleep(max(0.0, start + 0.5 - time.monotonic()))
        # Speed 0 throughout: the belt stood for its slow start, and now stands stopped.
        self.bluez.control.StopAtTreadmill("")

        zero_at = None
        while time.monotonic() < asked + 12:
            if zero_at is None and self.service_value(f"{STATE}.targetSpeed") == 0:
                zero_at = time.monotonic()
            time.sleep(0.1)
        writes = [(at - asked, text) for at, text in self.control_writes(asked) if at <= asked + 12]
        starts = [at for at, text in writes if text == START]
        moved = [float(kmh) for at, kmh in self.bluez.control.GetStarts() if float(at) > asked]
        print(f"\nthe console stop 0.5 s after the 07: 07 at {[f'+{at:.2f}' for at in starts]} s; the target 0 "
              + (f"{zero_at - asked:.2f} s after the request" if zero_at else "never in 12 s")
              + f"; the belt first ran at {moved} km/h")
        self.assertEqual(len(starts), 1, f"one 07 in the 12 s after the request: {writes}")
        self.assertFalse(self.bluez.belt("ftms")["running"], "the belt stands")
        self.assertEqual(moved, [0.0], "the belt never ran")
        self.assertIsNotNone(zero_at, "the target goes to 0")
        self.assertGreaterEqual(zero_at - asked, 9.5, "not before the 10 s are up")
        self.assertLessEqual(zero_at - asked, 11.0, "about 10 s after the request")
        self.assertEqual(self.log_text().count(NO_START), given_up_before + 1)

    def test_2_a_console_stop_after_a_start_during_the_spin_down_is_a_stop_outside_the_app(self):
        self.addCleanup(self.stop_belt)
        self.walk_at(3)
        time.sleep(1.5)
        outside_before = self.log_text().count(OUTSIDE_STOP)
        self.restart_data_interval()
        began = time.monotonic()
        self.click("[data-id=TREADMILL_STOP]")
        stopped = self.first_write(began, STOP, 1)
        # START a moment later, as a person presses it: the stop's own Machine Status is in by then.
        time.sleep(max(0.0, stopped + 0.3 - time.monotonic()))
        pressed = self.press("/avatar/parameters/TMC_Start")
        self.release("/avatar/parameters/TMC_Start")
        start = self.first_write(pressed, START, 1)
        # No Treadmill Data since the stop: the app never saw the belt at 0.
        self.assertLess(start - began, 0.95, "the start went out before the next Treadmill Data")
        self.wait_for_value(f"{STATE}.currentSpeed", lambda v: v == 2, 5, "the page to see the belt at 2 km/h")

        time.sleep(max(0.0, start + 4 - time.monotonic()))
        console = time.monotonic()
        self.bluez.control.StopAtTreadmill("")
        time.sleep(5)
        after = [(round(at - console, 2), text) for at, text in self.control_writes(console)]
        print(f"\nSTOP: 08 01 {stopped - began:.3f} s after the press; TMC_Start: 07 {start - pressed:.3f} s later;"
              f" after the console stop 4 s later: {after}")
        self.assertNotIn(START, [text for _, text in after], "no start in the 5 s after the console stop")
        self.assertEqual(self.service_value(f"{STATE}.targetSpeed"), 0)
        self.assertFalse(self.bluez.belt("ftms")["running"], "the belt stands")
        self.assertEqual(self.log_text().count(OUTSIDE_STOP), outside_before + 1)

    def test_3_a_stop_and_a_new_start_during_the_speed_before_the_start_leave_the_belt_at_the_new_speed(self):
        self.wait_standing()
        self.addCleanup(self.stop_belt)
        self.bluez.control.HoldControlPointReply(0x02, 0)
        self.addCleanup(self.bluez.control.ReleaseControlPointReplies)
        asked = time.monotonic()
        self.service_value("root.treadmill.requestTarget(5)")
        held = self.first_write(asked, "02 f4 01", 3)
        restarted = time.monotonic()
        self.service_value("(root.treadmill.requestStop(), root.treadmill.requestTarget(2))")
        # Released well within the second after the first start, before any tick would start again.
        time.sleep(max(0.0, held + 0.5 - time.monotonic()))
        self.restart_data_interval()
        self.assertEqual(self.bluez.control.ReleaseControlPointReplies(), 1)
        released = time.monotonic()

        start = self.first_write(released, START, 3)
        time.sleep(max(0.0, start + 0.3 - time.monotonic()))
        stop_asked = time.monotonic()
        self.service_value("root.treadmill.requestStop()")
        try:
            stop_at = self.first_write(stop_asked, STOP, 3)
        except AssertionError:
            stop_at = None
        writes = [text for at, text in self.control_writes(restarted) if at < stop_asked]
        first_speeds = [float(kmh) for at, kmh in self.bluez.control.GetStarts() if float(at) > asked]
        print(f"\nthe 02 f4 01 held {released - held:.2f} s; the stop and the start to 2 km/h asked meanwhile; then"
              f" {writes}; the belt first ran at {first_speeds} km/h; a stop 0.3 s after the 07 written "
              + (f"{stop_at - stop_asked:.3f} s later" if stop_at else "not within 3 s"))
        self.assertEqual(first_speeds[:1], [2.0], "the belt first runs at the speed asked last")
        self.assertNotIn(5.0, first_speeds + self.speeds(restarted), "the belt never runs at 5.0")
        for index, text in enumerate(writes):
            if text == START:
                speeds = [speed_of(w) for w in writes[:index] if speed_of(w) is not None]
                self.assertEqual(speeds[-1:], [2.0], f"a 07 after the stop comes after a 02 c8 00: {writes}")
        self.assertIsNotNone(stop_at, "the stop is written")
        self.assertLessEqual(stop_at - stop_asked, 0.3, "the stop within 0.3 s")

    def test_4_a_lower_limit_or_a_slower_target_reaches_the_running_belt_at_once(self):
        def api_limit(text):
            return lambda: api_command(API_PORT, "SetSpeedLimit", text)

        def page_limit(limit):
            return lambda: self.service_value(f"root.treadmill.requestLimit({limit})")

        def osc_press(address):
            return lambda: (self.press(address), self.release(address))

        cases = [
            ("the API's limit 2 while walking at 5", 5, 2, [(api_limit("2"), "02 c8 00")]),
            ("the page's limit 4.7 while walking at 5", 5, 4.7, [(page_limit(4.7), "02 d6 01")]),
            ("two slow-downs over OSC while walking at 4", 4, None,
             [(osc_press("/Quelmo/Treadmill/SlowDown"), "02 5e 01"),
              (osc_press("/avatar/parameters/TMC_SlowDown"), "02 2c 01")]),
        ]
        for name, walking, limit, steps in cases:
            with self.subTest(name):
                start = self.walk_at(walking)
                try:
                    time.sleep(max(0.0, start + 2 - time.monotonic()))
                    first = time.monotonic()
                    delays = []
                    for ask, expected in steps:
                        asked = time.monotonic()
                        ask()
                        try:
                            delays.append(self.first_write(asked, expected, 1) - asked)
                        except AssertionError:
                            delays.append(None)
                        time.sleep(max(0.0, asked + 0.6 - time.monotonic()))
                    written = self.written(first)
                finally:
                    self.stop_belt()
                    self.service_value("root.treadmill.requestLimit(6)")
                shown = [f"{expected} {delay:.3f} s" if delay is not None else f"{expected} not within 1 s"
                         for (_, expected), delay in zip(steps, delays)]
                print(f"\n{name}, 2 s after the start: {', '.join(shown)} after the request; written: {written}")
                for (_, expected), delay in zip(steps, delays):
                    self.assertIsNotNone(delay, f"{expected} written: {written}")
                    self.assertLessEqual(delay, 0.3, f"{expected} within 0.3 s")
                if limit is not None:
                    above = [s for s in map(speed_of, written) if s is not None and s > limit]
                    self.assertEqual(above, [], "nothing above the limit")


LIMIT_API_PORT = free_port()


class LimitAtOrBelowZeroTest(FtmsOutOfReachAtStart, FtmsRequestCase):
    """The treadmill is out of reach when the app starts; each case asks its limit over the API
    while no treadmill is connected."""
    data_files = {"app_settings.dat": json.dumps({"driver": "FTMS", "treadmill_default_userSpeedLimit": 4,
                                                  "wsApi_enabled": True, "wsApi_port": LIMIT_API_PORT})}

    def stored_limit(self):
        return json.loads((self.app_data / "app_settings.dat").read_text())["treadmill_default_userSpeedLimit"]

    def disconnect(self):
        self.bluez.control.SetAdvertising("ftms", False)
        if self.bluez.peripheral("ftms")["connected"]:
            self.bluez.control.DropLink("ftms")
        self.wait_for_value(f"{STATE}.deviceSpeedRange.max", lambda v: v == 0, 10, "the range to be unknown")

    def test_a_limit_at_or_below_0_asked_before_the_connect_is_the_device_minimum(self):
        self.wait_for_view()
        self.wait_for_value("root.wsApi.status.value", lambda v: v == "Started", 20, "the API")
        for text in ("0", "-5", "0.001", "1e-9", "-0"):
            with self.subTest(limit=text):
                self.disconnect()
                before = api_command(LIMIT_API_PORT, "SetSpeedLimit", text)
                self.bluez.control.SetAdvertising("ftms", True)
                try:
                    self.wait_connected()
                    try:
                        page = self.wait_for_value(f"{STATE}.userSpeedLimit", lambda v: v == 0.5, 3, "the limit 0.5")
                    except AssertionError:
                        page = self.service_value(f"{STATE}.userSpeedLimit")
                    try:
                        stored = wait_until(lambda: self.stored_limit() == 0.5 and 0.5, 5, "the file to hold 0.5")
                    except AssertionError:
                        stored = self.stored_limit()
                    asked = time.monotonic()
                    target = api_command(LIMIT_API_PORT, "SetTargetSpeed", "99")["targetSpeed"]
                    try:
                        wait_until(lambda: self.speeds(asked), 5, "a speed")
                    except AssertionError:
                        pass
                    time.sleep(1.5)
                    speeds = self.speeds(asked)
                finally:
                    self.stop_belt()
                print(f"\nlimit {text!r}: answered {before['userSpeedLimit']} before the connect; after it {page}"
                      f" on the page and {stored} in the file; SetTargetSpeed 99 answered {target}, wrote {speeds}")
                self.assertEqual((before["userSpeedLimit"], before["connected"]), (0.01, False))
                self.assertEqual(page, 0.5, "the page's limit once connected")
                self.assertEqual(stored, 0.5, "the stored limit once connected")
                self.assertEqual(target, 0.5)
                self.assertTrue(speeds, "a speed written")
                self.assertEqual(set(speeds), {0.5}, "02 32 00, never more")


class NoMachineStatusTest(FtmsRequestCase):
    """A treadmill that sends no Machine Status and, standing after the Reset, all-zero Treadmill
    Data (no step count)."""
    data_files = {"app_settings.dat": json.dumps({"driver": "FTMS", "treadmill_default_userSpeedLimit": 6})}

    @classmethod
    def session_env(cls):
        env = super().session_env()
        cls.bluez.control.Configure("ftms", {"machine_status": False, "steps_field": False})
        return env

    def test_the_first_state_reaches_the_page_and_start_writes_the_target_and_07(self):
        self.wait_for_view()
        self.wait_for_value("root.ftms.connected.value", lambda v: v == "CONNECTED", 20, "the FTMS connection")
        connected = time.monotonic()
        try:
            self.wait_for_value("root.ftms.state.value", lambda v: v is not None, 3, "the treadmill state")
            state_after = time.monotonic() - connected
        except AssertionError:
            state_after = None
        self.wait_for_value(f"{STATE}.deviceSpeedRange.max", lambda v: v == 6, 10, "the speed range")
        self.addCleanup(self.stop_belt)
        pressed = time.monotonic()
        self.click("[data-id=TREADMILL_START]")
        time.sleep(1.5)
        writes = [(round(at - pressed, 3), text) for at, text in self.control_writes(pressed)]
        print("\nthe treadmill state on the page "
              + (f"{state_after:.2f} s after the connect" if state_after is not None else "not within 3 s")
              + f"; after START: {writes}")
        self.assertIsNotNone(state_after, "a treadmill state within 3 s of the connect")
        texts = [text for at, text in writes if at <= 1.0]
        self.assertIn("02 c8 00", texts, f"the target within 1 s: {writes}")
        self.assertIn(START, texts, f"the start within 1 s: {writes}")
        self.assertLess(texts.index("02 c8 00"), texts.index(START), "the target ahead of the start")


if __name__ == "__main__":
    unittest.main()
