"""A WalkingPad's belt and what the app writes while the pad tells of it, in the real window against
the fake BlueZ's R1 Pro: a belt spinning down from the pad's own stop button gets no speed or start
from a limit or a step asked meanwhile, however late and bunched its statuses; a START to a belt
walking under the app's start writes nothing on a jittering or stale status or after a silence; and
a pad that keeps its belt above a limit is stopped within the limit's bound, whatever single
statuses in between show."""
import time
import unittest

from harness import free_port, wait_until
from test_belt_guard import STATE, api_command
from test_driver_stops import STOP_FRAME, frame
from test_pad_field import STATUS_REQUEST, PadFieldTestCase, pad_settings, sleep_until
from test_pad_requests import MANUAL, START_FRAME

API_PORT = free_port()
NO_LIMIT = 10  # km/h: the R1 Pro's maximum
WALK = 4.0  # km/h: above each limit asked during the spin-down


class PadSpinDownTest(PadFieldTestCase):
    data_files = pad_settings(API_PORT)

    def setUp(self):
        super().setUp()
        self.wait_for_value("root.wsApi.status.value", lambda v: v == "Started", 20, "the API")
        self.addCleanup(self.limit, NO_LIMIT)

    def limit(self, speed):
        """SetSpeedLimit through the API; answers the moment it was asked."""
        asked = time.monotonic()
        self.assertEqual(api_command(API_PORT, "SetSpeedLimit", str(speed))["userSpeedLimit"], speed)
        return asked

    def walk_at(self, speed):
        """Walking steadily under the app's start, then at `speed` (written by the app), the writer idle."""
        self.walk_steadily()
        if speed != self.pad()["speed"]:
            asked = time.monotonic()
            self.service_value(f"root.treadmill.requestTarget({speed})")
            wait_until(lambda: self.pad()["speed"] == speed, 10, f"the belt at {speed} km/h")
            self.wait_for_value(f"{STATE}.currentSpeed", lambda v: v == speed, 8, "the page to see it")
            self.writer_idle(asked)

    def show_status(self, speed):
        """One status of the belt running at `speed` km/h sent to the app, the pad's counters as they are."""
        belt = self.pad()
        status = bytearray([0xF8, 0xA2, 1, round(speed * 10), MANUAL])
        status += int(belt["elapsed"]).to_bytes(3, "big") + (int(belt["distance"]) // 10).to_bytes(3, "big")
        status += int(belt["steps"]).to_bytes(3, "big") + bytes([round(belt["last_set_speed"] * 10), 0, 0])
        status += bytes([sum(status[1:17]) & 0xFF, 0xFD])
        self.assertTrue(self.bluez.notify("walkingpad", "fe01", status), "the status sent")

    def moving_frames(self, since, origin):
        """The speed and start frames written after `since` (the stop aside)."""
        return [(at, cmd, value) for at, cmd, value in self.timeline(since, origin)
                if (cmd, value) == ("04", 1) or (cmd == "01" and value != 1)]

    def test_1_a_limit_or_a_step_during_the_spin_down_of_the_pads_stop_button_writes_no_speed(self):
        def tmc_slow_down():
            self.tmc("SlowDown")

        def slowing_shown(pressed):
            """The moment of the first status after `pressed` that shows the belt below its walk by
            more than the jitter the app lets pass, or None."""
            return next((at for at, _, speed in self.statuses(pressed) if speed < WALK - 0.15 - 0.05), None)

        # Each asked during the spin-down of a belt at 4 km/h (8 s long) that the pad would run on at
        # any speed sent meanwhile, telling of it 0.3-2.5 s late in bunches; asked once a status has
        # shown the slowing (before that, the app cannot tell a spin-down from a belt at 4 km/h).
        cases = [("SetSpeedLimit 3.0", 0.3, lambda: self.limit(3.0)),
                 ("SetSpeedLimit 3.5", 0.8, lambda: self.limit(3.5)),
                 ("TMC_SlowDown", 0.5, tmc_slow_down)]
        with self.pad_options(spin_down_takes_speed=True, slowdown_kmh_per_s=0.5, status_delay_ms=300,
                              status_delay_max_ms=2500):
            for name, after, ask in cases:
                with self.subTest(name, after=after):
                    self.stand()
                    self.limit(NO_LIMIT)
                    self.walk_at(WALK)
                    pressed = time.monotonic()
                    self.bluez.control.StopAtPad()
                    shown = wait_until(lambda: slowing_shown(pressed), 5, "a status showing the slowing")
                    sleep_until(shown + after)
                    asked = time.monotonic()
                    ask()
                    # The app has the last statuses of the spin-down 2.5 s after it ends at most.
                    still = None
                    while time.monotonic() < pressed + WALK / 0.5 + 3:
                        if still is None and not self.pad()["running"]:
                            still = round(time.monotonic() - pressed, 2)
                        time.sleep(0.05)
                    moving = self.moving_frames(pressed, pressed)
                    print(f"\n{name} {asked - pressed:.3f} s into the spin-down of the pad's stop button from {WALK}"
                          f" km/h, {after} s after the first status showing it: frames {self.timeline(pressed, pressed)},"
                          f" statuses {self.status_timeline(pressed, pressed)}, the belt standing {still} s after"
                          " the button")
                    self.assertEqual(moving, [], "no speed or start frame")
                    self.assertFalse(self.pad()["running"], "the belt stands")

    def test_2_start_to_a_belt_walking_under_the_apps_start_writes_no_start(self):
        def jittering():
            for speed in (3.0, 2.9, 3.0, 2.8):
                self.show_status(speed)
                time.sleep(0.25)

        def stale():
            self.show_status(2.0)

        def silent():
            self.bluez.control.Configure("walkingpad", {"status_silent": True})
            time.sleep(2.2)

        for name, before in [("statuses jittering 3.0, 2.9, 3.0, 2.8", jittering),
                             ("one stale status of 2.0", stale), ("the pad silent 2.2 s", silent)]:
            with self.subTest(name), self.pad_options(status_silent=False):
                self.stand()
                self.walk_steadily()
                began = time.monotonic()
                before()
                started = self.tmc("Start")
                self.bluez.control.Configure("walkingpad", {"status_silent": False})
                sleep_until(started + 3)
                belt = self.pad()
                print(f"\n{name}, then START: frames {self.timeline(began, started)}, statuses"
                      f" {self.status_timeline(began, started)}; the belt at {belt['speed']} km/h 3 s after START")
                self.assertEqual(self.written(START_FRAME, began), [], "no start frame")
                self.assertTrue(belt["running"] and belt["speed"] == 3.0, "the belt walks on")
                self.assertEqual(self.service_value(f"{STATE}.targetSpeed"), 3)

    def test_3_a_pad_that_keeps_its_belt_above_the_limit_is_stopped_within_the_limits_bound(self):
        def one_lower_status(limited):
            sleep_until(limited + 4)
            self.show_status(3.5)

        def lower_between_its_own(limited):
            # 4.4 (within the limit's margin) between the pad's own statuses of 4.5, each answered
            # 20 ms after the app's status request.
            since = limited
            while not self.written(STOP_FRAME, limited) and time.monotonic() < limited + 8:
                since = wait_until(lambda: self.written(STATUS_REQUEST, since), 2, "the app's next status request")[0]
                sleep_until(since + 0.38)
                self.show_status(4.4)

        # The belt's time: 3 s, and 2 s more for each km/h above the limit.
        for name, speed, limit, allowed, statuses in [
                ("6.0 under the limit 4, one status of 3.5 at +4 s", 6.0, 4, 7, one_lower_status),
                ("4.5 under the limit 4, statuses of 4.4 between its own", 4.5, 4, 4, lower_between_its_own)]:
            with self.subTest(name), self.pad_options(ignore_speeds=False):
                self.stand()
                self.limit(NO_LIMIT)
                self.walk_at(speed)
                self.bluez.control.Configure("walkingpad", {"ignore_speeds": True})
                limited = self.limit(limit)
                statuses(limited)
                stop_at = self.first_written(STOP_FRAME, limited, 10, "the stop frame")
                # The bound: the belt's time, half a second for the writes and the ticks, and one
                # status interval, as a belt shown within the limit when its time is up is stopped
                # at its next status above it.
                requests = self.written(STATUS_REQUEST, limited)
                bound = allowed + 0.5 + max(b - a for a, b in zip(requests, requests[1:]))
                print(f"\nthe belt at {name}: the stop frame {stop_at - limited:.2f} s after the limit (bound"
                      f" {bound:.2f} s); frames {self.timeline(limited, limited)}, statuses"
                      f" {self.status_timeline(limited, limited)}")
                self.assertLessEqual(stop_at - limited, bound, "the stop within the limit's bound")
                self.assertTrue(self.written(frame(0x01, limit * 10), limited), "the limit written first")
                wait_until(lambda: not self.pad()["running"], 5, "the belt to stand")


if __name__ == "__main__":
    unittest.main()
