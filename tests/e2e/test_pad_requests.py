"""The WalkingPad does what was asked and nothing older, in the real window against the fake
BlueZ's R1 Pro: a stop at the pad is a stop from outside also after the app wrote a mode frame
(the pad's mode button put back, or its automatic mode), so the belt stays stopped; a lower limit
or a slower target in the first seconds after a start goes out in the next pacing slot; a
statistics reset while walking sends the game its zero pair and no walking input after it, and
the page never shows the belt running again."""
import asyncio
import json
import re
import time
import unittest

import websockets

from harness import FakeGameTestCase, free_port, wait_until
from test_belt_guard import STATE, api_command
from test_driver_stops import OUTSIDE_STOP, PACE, WalkingPadTestCase, frame

API_PORT = free_port()
START_FRAME = frame(0x04, 0x01)
MANUAL = 1
AUTOMATIC = 0
OUTSIDE_STOP_LINE = re.compile(re.escape(OUTSIDE_STOP) + r" \(.+\); target speed set to 0")


def api_reset(port):
    """Sends ResetStatistics over the WebSocket API; returns the moment it was sent, taken once
    the connection is up."""
    async def send():
        async with websockets.connect(f"ws://127.0.0.1:{port}/") as client:
            sent = time.monotonic()
            await client.send(json.dumps({"command": "ResetStatistics", "payload": None}))
            # No answer for a reset: give the page the message before the connection goes.
            await asyncio.sleep(0.3)
            return sent
    return asyncio.run(send())


class PadRequestsTest(WalkingPadTestCase, FakeGameTestCase):
    """No stored limit (10 km/h), auto walk on, the game listening in OSC input mode."""
    data_files = {"app_settings.dat": json.dumps({"driver": "WALKINGPAD", "gameInput_default_autowalkEnabled": True,
                                                  "wsApi_enabled": True, "wsApi_port": API_PORT})}

    def setUp(self):
        super().setUp()
        self.stand()

    def stand(self):
        """Asks for a stop and the pad's whole range as the limit, and waits until the pad and the
        page show the belt standing: where each case begins."""
        self.service_value("root.treadmill.requestStop()")
        self.service_value("root.treadmill.requestLimit(10)")
        wait_until(lambda: not self.bluez.belt("walkingpad")["running"], 10, "the belt to stand")
        self.wait_for_value(f"{STATE}.running", lambda v: v is False, 5, "the page to see the belt stand")

    def set_control_mode(self, mode):
        self.service_value(f"root.appSettings.updateSettings({{walkingPad_controlMode: '{mode}'}})")

    def outside_stops(self):
        return len(OUTSIDE_STOP_LINE.findall(self.log_text()))

    def test_1_a_stop_at_the_pad_after_a_mode_frame_from_the_app_leaves_the_belt_stopped(self):
        def mode_button():
            pressed = time.monotonic()
            self.bluez.control.PressModeButton(AUTOMATIC)
            # The status poll shows the press, and the app may put its own mode back.
            time.sleep(3)
            put_back = [at - pressed for at, text in self.frames(pressed) if text == frame(0x02, MANUAL)]
            print(f"\nthe mode button pressed: mode Manual written back at {[f'+{t:.2f} s' for t in put_back]}")
            self.assertTrue(self.bluez.belt("walkingpad")["running"], "the mode button stops no belt")

        def automatic_mode():
            self.set_control_mode("AUTO")
            self.addCleanup(self.set_control_mode, "Quelmo")
            wait_until(lambda: self.bluez.belt("walkingpad")["mode"] == AUTOMATIC, 5, "automatic mode")
            time.sleep(1.5)
            self.assertTrue(self.bluez.belt("walkingpad")["running"], "automatic mode stops no belt")

        def back_to_the_apps_control():
            # Once the page has seen the stop in automatic mode.
            time.sleep(2.5)
            self.set_control_mode("Quelmo")
            return time.monotonic()

        for name, before_stop, after_stop in [("the pad's mode button", mode_button, None),
                                              ("automatic mode, then the app's control", automatic_mode,
                                               back_to_the_apps_control)]:
            with self.subTest(name):
                self.stand()
                stops_before = self.outside_stops()
                self.walk_at_3()
                self.wait_for_value(f"{STATE}.running", bool, 5, "the page to see the belt run")
                before_stop()

                stopped = time.monotonic()
                self.bluez.control.StopAtPad()
                watched_from = after_stop() if after_stop else stopped
                time.sleep(max(0.0, watched_from + 5 - time.monotonic()))
                starts = [at - stopped for at, text in self.frames(stopped) if text == START_FRAME]
                speeds = [(round(at - stopped, 2), text) for at, text in self.frames(stopped)
                          if text.startswith("f7 a2 01")]
                print(f"\n{name}: after the stop at the pad, start frames at {[f'+{t:.2f} s' for t in starts]}"
                      f" (the app's control back at +{watched_from - stopped:.2f} s), speed frames {speeds}")
                self.assertEqual(starts, [], "no start after the stop at the pad")
                self.assertFalse(self.bluez.belt("walkingpad")["running"], "the belt stands")
                self.assertEqual(self.service_value(f"{STATE}.targetSpeed"), 0)
                self.assertEqual(self.outside_stops(), stops_before + 1, "one Info line for the stop at the pad")

    def test_2_a_lower_limit_or_a_slower_target_after_a_start_goes_out_in_the_next_pacing_slot(self):
        for name, ask, speed in [("the limit lowered to 3 through the API",
                                  lambda: api_command(API_PORT, "SetSpeedLimit", "3"), 3.0),
                                 ("a target of 4 over OSC", lambda: self.send("/Quelmo/Treadmill/Speed", "f", 0.4),
                                  4.0)]:
            with self.subTest(name):
                self.stand()
                asked = time.monotonic()
                self.service_value("root.treadmill.requestTarget(5)")
                started = wait_until(lambda: [at for at, text in self.frames(asked) if text == START_FRAME], 10,
                                     "the start frame")[0]
                wait_until(lambda: self.bluez.belt("walkingpad")["speed"] == 5.0, 5, "the belt at 5 km/h")
                time.sleep(max(0.0, started + 2 - time.monotonic()))

                requested = time.monotonic()
                ask()
                wanted = frame(0x01, round(speed * 10))
                written = wait_until(lambda: [at for at, text in self.frames(requested) if text == wanted], 10,
                                     f"the {speed} frame")[0]
                print(f"\n{name} {requested - started:.2f} s after the start: the speed frame"
                      f" {written - requested:.2f} s after the request")
                self.assertLessEqual(written - requested, PACE + 0.1, "the speed frame in the next pacing slot")
                wait_until(lambda: self.bluez.belt("walkingpad")["speed"] == speed, 2, f"the belt at {speed} km/h")

    def test_3_a_statistics_reset_while_walking_sends_the_game_no_walking_input_after_its_zero_pair(self):
        self.walk_at_3()
        walking = time.monotonic()
        wait_until(lambda: any(v > 0 for _, v in self.verticals(walking)), 5, "the walking input")
        self.service_value("""(() => {
            window.__beltSeen = [];
            window.__beltWatch = root.treadmill.state$.subscribe(s => window.__beltSeen.push(s.running));
        })()""")
        self.addCleanup(self.service_value, "window.__beltWatch.unsubscribe()")

        reset = api_reset(API_PORT)
        zero_at = wait_until(lambda: self.zero_pair_at(reset), 3, "the zero pair")
        time.sleep(max(0.0, reset + 6 - time.monotonic()))
        walking_after = [(round(at - reset, 2), round(v, 3)) for at, v in self.verticals(zero_at)
                         if v > 0 and at <= reset + 6]
        seen = self.service_value("window.__beltSeen")
        print(f"\nafter the reset: the zero pair at +{zero_at - reset:.3f} s, walking input at {walking_after},"
              f" the page's belt running: {seen}")
        self.assertLessEqual(zero_at - reset, 0.1, "the zero pair within 0.1 s")
        self.assertEqual(walking_after, [], "no walking input after the zero pair")
        self.assertIn(False, seen, "the page shows the belt standing")
        self.assertNotIn(True, seen[seen.index(False):], "the page never shows the belt running again")


if __name__ == "__main__":
    unittest.main()
