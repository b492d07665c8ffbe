"""Each driver does what the one guard decided, in the real window against the fake BlueZ's
treadmills: a belt stopped at the FTMS treadmill stays stopped whether or not the treadmill
says so in a machine status, while the app's own slow start is no stop; a start first runs at
the speed asked for; a speed step starts no standing belt; a WalkingPad stop lets no waiting
speed through and goes out at the next moment the pad's pacing allows, in automatic mode too."""
import json
import time
import unittest

from harness import FakeBluezTestCase, free_port, wait_until
from test_belt_guard import START, STATE, STOP, FtmsGuardTestCase, OscSending, api_command

OUTSIDE_STOP = "The treadmill was stopped outside the app"
API_PORT = free_port()


class FtmsStopsAndStartsTest(OscSending, FtmsGuardTestCase):
    data_files = {"app_settings.dat": json.dumps({"driver": "FTMS", "treadmill_default_userSpeedLimit": 5,
                                                  "wsApi_enabled": True, "wsApi_port": API_PORT})}

    def setUp(self):
        self.wait_for_view()
        self.start_osc()
        self.wait_connected()

    def walk_at_3(self):
        self.wait_standing()
        self.service_value("root.treadmill.requestTarget(3)")
        wait_until(lambda: self.bluez.belt("ftms")["speed"] == 3.0, 10, "the belt at 3 km/h")
        self.wait_for_value(f"{STATE}.currentSpeed", lambda v: v == 3, 5, "the page to see it")

    def test_1_a_belt_stopped_at_the_treadmill_without_a_status_stays_stopped(self):
        self.walk_at_3()
        time.sleep(2)
        stopped = time.monotonic()
        self.bluez.control.StopAtTreadmill("")
        self.wait_for_value(f"{STATE}.targetSpeed", lambda v: v == 0, 5, "the target at 0")
        time.sleep(max(0.0, stopped + 5 - time.monotonic()))
        self.assertNotIn("07", self.written(stopped), "no start after the stop at the treadmill")
        self.assertFalse(self.bluez.belt("ftms")["running"])
        self.assertIn(f"{OUTSIDE_STOP} (belt standing without a stop from the app); target speed set to 0",
                      self.log_text())

    def test_2_the_apps_own_slow_start_is_no_stop(self):
        self.bluez.control.Configure("ftms", {"start_ramp_ms": 1000})
        self.addCleanup(self.bluez.control.Configure, "ftms", {"start_ramp_ms": 0})
        stops_before = self.log_text().count(OUTSIDE_STOP)
        self.walk_at_3()
        time.sleep(3)
        self.assertEqual(self.service_value(f"{STATE}.targetSpeed"), 3)
        self.assertTrue(self.bluez.belt("ftms")["running"])
        self.assertEqual(self.log_text().count(OUTSIDE_STOP), stops_before)
        self.service_value("root.treadmill.requestStop()")

    def test_3_after_a_safety_key_stop_a_step_starts_nothing_and_a_start_runs_at_the_speed_asked(self):
        self.walk_at_3()
        pulled = time.monotonic()
        self.bluez.control.StopAtTreadmill("safety_key")
        self.wait_for_value(f"{STATE}.targetSpeed", lambda v: v == 0, 5, "the target at 0")
        for address in ("/avatar/parameters/TMC_SpeedUp", "/Quelmo/Treadmill/SpeedUp"):
            self.press(address)
            self.release(address)
        time.sleep(3)
        self.assertNotIn("07", self.written(pulled), "no step starts the standing belt")
        self.assertEqual(self.service_value(f"{STATE}.targetSpeed"), 0)

        # The treadmill still remembers 3 km/h: the 0.5 goes out ahead of the start.
        asked = time.monotonic()
        self.assertEqual(api_command(API_PORT, "SetTargetSpeed", "0.5")["targetSpeed"], 0.5)
        wait_until(lambda: "07" in self.written(asked), 5, "the start")
        writes = self.written(asked)
        self.assertIn("02 32 00", writes[:writes.index("07")], writes)
        at, first_speed = self.bluez.control.GetStarts()[-1]
        print(f"\nthe start {float(at) - asked:.3f} s after the request first ran at {float(first_speed)} km/h")
        self.assertEqual(float(first_speed), 0.5)
        self.service_value("root.treadmill.requestStop()")

    def test_4_a_belt_started_at_the_treadmill_is_stopped_and_nothing_starts_it_again(self):
        for told in (True, False):
            with self.subTest(machine_status=told):
                self.wait_standing()
                started = time.monotonic()
                self.bluez.control.StartAtTreadmill(told)
                # The page learns of it from the next Treadmill Data, at most a second later.
                stop = self.first_write(started, STOP, 3)
                wait_until(lambda: not self.bluez.belt("ftms")["running"], 5, "the belt to stand")
                time.sleep(max(0.0, started + 10 - time.monotonic()))
                print(f"\nthe belt started at the treadmill ({'told' if told else 'untold'}): 08 01 after"
                      f" {stop - started:.2f} s; written in 10 s: {self.written(started)}")
                self.assertLessEqual(stop - started, 2.0, "the stop after the next report")
                self.assertNotIn(START, self.written(started), "no start in the 10 s")
                self.assertFalse(self.bluez.belt("ftms")["running"])
                self.assertEqual(self.service_value(f"{STATE}.targetSpeed"), 0)


PACE = 0.69  # s between two frames the WalkingPad is written


def frame(command, value):
    return f"f7 a2 {command:02x} {value:02x} {(0xA2 + command + value) & 0xFF:02x} fd"


STOP_FRAME = frame(0x01, 0x01)


class WalkingPadTestCase(OscSending, FakeBluezTestCase):
    """The fake BlueZ's R1 Pro (0.5 to 10 km/h), connected before each test, with its frames log."""

    def setUp(self):
        self.wait_for_view()
        self.start_osc()
        self.wait_for_value("root.walkingPad.connected.value", lambda v: v == "CONNECTED", 20, "the WalkingPad")
        self.wait_for_value(f"{STATE}.deviceSpeedRange.max", lambda v: v == 10, 10, "the speed range")

    def frames(self, since):
        """(CLOCK_MONOTONIC seconds, hex text) of each frame written to the pad after `since`."""
        return [(at, bytes(data).hex(" ")) for data, at in self.bluez.writes("walkingpad", "fe02") if at > since]

    def walk_at_3(self, settled=0.0):
        self.service_value("root.treadmill.requestTarget(3)")
        wait_until(lambda: self.bluez.belt("walkingpad")["speed"] == 3.0, 15, "the belt at 3 km/h")
        time.sleep(settled)


class WalkingPadStopTest(WalkingPadTestCase):
    """No stored limit: the limit is 10 km/h."""
    data_files = {"app_settings.dat": json.dumps({"driver": "WALKINGPAD"})}

    def test_1_a_stop_just_before_the_pacing_ends_lets_no_waiting_speed_through(self):
        for delta in (0.03, 0.06, 0.09):
            with self.subTest(delta=delta):
                # Past the first 10 s after a start, in which the driver leaves the speed alone.
                self.walk_at_3(settled=11)
                asked = time.monotonic()
                self.send("/Quelmo/Treadmill/Speed", "f", 0.4)
                time.sleep(0.15)
                self.send("/Quelmo/Treadmill/Speed", "f", 0.5)
                four = wait_until(lambda: [at for at, text in self.frames(asked) if text == frame(0x01, 40)],
                                  3, "the 4.0 frame")[0]
                time.sleep(max(0.0, four + PACE - delta - time.monotonic()))
                stopped = time.monotonic()
                self.send("/avatar/parameters/TMC_Stop", "T")
                self.send("/avatar/parameters/TMC_Stop", "F")
                stop_at = wait_until(lambda: [at for at, text in self.frames(stopped) if text == STOP_FRAME], 3,
                                     "the stop frame")[0]
                speeds = [text for _, text in self.frames(stopped)
                          if text.startswith("f7 a2 01") and text != STOP_FRAME]
                print(f"\nstop {four + PACE - stopped:.3f} s before the pacing ended: the stop frame"
                      f" {stop_at - stopped:.3f} s later, speed frames after the stop request: {speeds}")
                self.assertEqual(speeds, [], "no speed frame after the stop request")
                self.assertLessEqual(stop_at - stopped, PACE + 0.05)
                wait_until(lambda: not self.bluez.belt("walkingpad")["running"], 5, "the belt to stand")

    def test_2_in_automatic_mode_stop_and_tmc_stop_each_write_the_stop_frame(self):
        self.walk_at_3()
        self.service_value("root.appSettings.updateSettings({walkingPad_controlMode: 'AUTO'})")
        self.addCleanup(self.service_value, "root.appSettings.updateSettings({walkingPad_controlMode: 'Quelmo'})")
        wait_until(lambda: self.bluez.belt("walkingpad")["mode"] == 0, 5, "automatic mode")
        self.assertTrue(self.bluez.belt("walkingpad")["running"])

        for name, stop in [("STOP", lambda: self.click("[data-id=TREADMILL_STOP]")),
                           ("TMC_Stop", lambda: self.send("/avatar/parameters/TMC_Stop", "T"))]:
            with self.subTest(name):
                if not self.bluez.belt("walkingpad")["running"]:
                    # The pad runs its belt itself in automatic mode; here it is told to, once the
                    # page has had a status of it standing, as a walker stepping back on gives it:
                    # after a stop the page shows a belt the app did not start only when it stood
                    # and moves again.
                    self.wait_for_value("root.walkingPad.state.value", lambda v: v and v["speed"] == 0
                                        and not v["belt_state"].startswith(("Running", "Countdown")), 5,
                                        "a status of the belt standing")
                    self.assertEqual(self.invoke("walking_pad_start_belt"), ["ok", None])
                    wait_until(lambda: self.bluez.belt("walkingpad")["running"], 5, "the belt running again")
                self.wait_for_value(f"{STATE}.running", bool, 5, "the page to see the belt run")
                stopped = time.monotonic()
                stop()
                stop_at = wait_until(lambda: [at for at, text in self.frames(stopped) if text == STOP_FRAME], 3,
                                     "the stop frame")[0]
                self.assertLessEqual(stop_at - stopped, 1.0)
                wait_until(lambda: not self.bluez.belt("walkingpad")["running"], 5, "the belt to stand")
                self.assertEqual(self.bluez.belt("walkingpad")["mode"], 0, "the pad keeps its mode")
        self.send("/avatar/parameters/TMC_Stop", "F")


if __name__ == "__main__":
    unittest.main()
