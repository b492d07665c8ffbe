"""A stop always wins on an FTMS treadmill that answers each write 50 ms late, as a real one
answers a connection interval late, in the real window against the fake BlueZ: with speed
requests coming in at 20 Hz (OSC, the WebSocket API, the panel's + and -), the stop that follows
them is written within 0.3 s and nothing but stops after it; on every way out (SIGTERM, SIGINT,
SIGHUP, the window's close) the stop is written before the link goes down and the process ends
in its usual time, and nothing but stops after it while the avatar's speeds keep coming, whether
the treadmill answers 3, 10 or 50 ms late. Late requests queue no procedures in front of a stop:
at most the newest speed waits, and the stop drops it.

The moment the app takes a stop is not known to the millisecond, and a speed whose procedure
began just before it may still go out. So a quarter of a second before the stop the treadmill
keeps its answer to the next speed back (the app waits up to 1 s for an answer): while the app
waits for it no procedure begins unless the app lets one, and from that speed on only stops may
be written."""
import itertools
import json
import os
import signal
import threading
import time
import unittest

from harness import free_port, wait_until
from test_belt_guard import STATE, STOP, FtmsGuardTestCase, OscSending
from ws_peers import Client

ANSWER_MS = 50  # how late the treadmill answers each write
SET_TARGET_SPEED = 0x02
SPEED_PARAMETER = "/avatar/parameters/Quelmo/Treadmill/Speed"
# Fractions of the limit (6 km/h) the avatar parameter moves through: 2.1 to 3.9 km/h.
FRACTIONS = (0.35, 0.55, 0.45, 0.65)
API_PORT = free_port()


class LateFtms:
    """The FTMS treadmill answers every write ANSWER_MS late, from the app's first connect on."""

    @classmethod
    def session_env(cls):
        env = super().session_env()
        cls.bluez.control.Configure("ftms", {"write_delay_ms": ANSWER_MS})
        return env


def at_20_hz(count, send, hold):
    """Calls send(i) for i in 0..count-1, 50 ms apart, and `hold()` before the last five."""
    began = time.monotonic()
    for i in range(count):
        time.sleep(max(0.0, began + i * 0.05 - time.monotonic()))
        if i == count - 5:
            hold()
        send(i)


class WalkingAt3(LateFtms, OscSending, FtmsGuardTestCase):
    """Stored limit 8 km/h, held to the treadmill's 6."""

    def walk_at_3(self):
        self.wait_for_view()
        self.start_osc()
        self.wait_connected()
        self.wait_for_value(f"{STATE}.userSpeedLimit", lambda v: v == 6, 5, "the limit held to 6 km/h")
        self.wait_standing()
        self.service_value("root.treadmill.requestTarget(3)")
        wait_until(lambda: self.bluez.belt("ftms")["speed"] == 3.0, 10, "the belt at 3 km/h")
        self.wait_for_value(f"{STATE}.currentSpeed", lambda v: v == 3, 5, "the page to see it")

    def avatar_speed_stream(self, hold):
        """The avatar's Speed parameter at 20 Hz for 3 s, its value changing every time."""
        at_20_hz(60, lambda i: self.send(SPEED_PARAMETER, "f", FRACTIONS[i % len(FRACTIONS)]), hold)

    def with_late_answer(self, stream):
        """Runs `stream(hold)`, whose `hold()` makes the treadmill keep its answer to the next speed
        back until released; returns the arrival of that speed."""
        held = []

        def hold():
            held.append(float(self.bluez.control.HoldControlPointAnswer(SET_TARGET_SPEED, 0)))
        self.addCleanup(self.bluez.control.ReleaseControlPointReplies)
        stream(hold)
        return wait_until(lambda: [at for at, text in self.control_writes(held[0]) if text.startswith("02")], 2,
                          "the speed whose answer is kept back")[0]

    def speeds_written(self, since):
        return [text for text in self.written(since) if text.startswith("02")]

    def assert_only_stops_after(self, held):
        after = [(round(at - held, 3), text) for at, text in self.control_writes(held)]
        self.assertEqual({text for _, text in after}, {STOP}, f"nothing but stops after the speed in flight: {after}")


class StopAfterManyRequestsTest(WalkingAt3):
    data_files = {"app_settings.dat": json.dumps({"driver": "FTMS", "treadmill_default_userSpeedLimit": 8,
                                                  "wsApi_enabled": True, "wsApi_port": API_PORT})}

    def setUp(self):
        self.walk_at_3()
        self.wait_for_value("root.wsApi.status.value", lambda v: v == "Started", 20, "the API")
        # Its answers are never read: the client keeps them all, so its close is not held up.
        self.api = Client(f"ws://127.0.0.1:{API_PORT}/", max_queue=None)
        self.addCleanup(self.api.close)

    def api_target(self, speed):
        self.api.send(json.dumps({"command": "SetTargetSpeed", "payload": str(speed), "refId": "r"}))
        return time.monotonic()

    def osc_stop(self):
        stopped = self.press("/avatar/parameters/TMC_Stop")
        self.release("/avatar/parameters/TMC_Stop")
        return stopped

    def panel_requests(self, hold):
        """Forty presses of the panel's + and - in turn, 50 ms apart, as real pointer input."""
        keys = [self.deep_centre(f"[data-id={key}]") for key in ("TARGET_SPEED_UP", "TARGET_SPEED_DOWN")]

        def presses(first, count):
            actions = []
            for i in range(first, first + count):
                x, y = keys[i % 2]
                actions += [{"type": "pointerMove", "x": int(x), "y": int(y), "origin": "viewport", "duration": 0},
                            {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0},
                            {"type": "pause", "duration": 50}]
            self.session.call("POST", "/actions", {"actions": [{
                "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": actions}]})
        presses(0, 35)
        hold()
        presses(35, 5)
        self.session.call("DELETE", "/actions")

    def test_a_stop_after_requests_at_20_hz_is_written_within_0_3_s_and_nothing_but_stops_after_it(self):
        api_speeds = (2.1, 3.3, 2.7, 3.9)
        cases = [
            ("the avatar's Speed at 20 Hz, then TMC_Stop", self.avatar_speed_stream, self.osc_stop),
            ("the API's SetTargetSpeed at 20 Hz, then its 0",
             lambda hold: at_20_hz(60, lambda i: self.api_target(api_speeds[i % len(api_speeds)]), hold),
             lambda: self.api_target(0)),
            ("forty presses on the panel, then the API's 0", self.panel_requests, lambda: self.api_target(0)),
        ]
        for name, stream, stop in cases:
            with self.subTest(name):
                if not self.bluez.belt("ftms")["running"]:
                    self.walk_at_3()
                began = time.monotonic()
                held = self.with_late_answer(stream)
                stopped = stop()
                stop_at = self.first_write(stopped, STOP, 3)
                time.sleep(0.5)
                self.bluez.control.ReleaseControlPointReplies()
                time.sleep(1)
                print(f"\n{name}: {len(self.speeds_written(began))} speeds written for the requests,"
                      f" 08 01 {stop_at - stopped:.3f} s after the stop")
                self.assertLessEqual(stop_at - stopped, 0.3, "the stop within 0.3 s")
                self.assert_only_stops_after(held)
                self.assertEqual(self.service_value(f"{STATE}.targetSpeed"), 0)
                wait_until(lambda: not self.bluez.belt("ftms")["running"], 5, "the belt to stand")


class WaysOutAfterManyRequestsTest(WalkingAt3):
    """Each way out ends a run of its own; the next case starts a fresh one."""
    data_files = {"app_settings.dat": json.dumps({"driver": "FTMS", "treadmill_default_userSpeedLimit": 8})}

    def exit_time(self):
        """CLOCK_MONOTONIC seconds at which the last run ended: its recorder noted the exit code then."""
        return self.exits_file.stat().st_mtime - time.time() + time.monotonic()

    def close_window(self):
        x, y = self.deep_centre("[data-id=CLOSE]")
        self.pointer(("move", x, y), ("down",), ("pause", 80), ("up",))

    def signal_to_quelmo(self, number):
        return lambda: os.kill(self.quelmo_pid(), number)

    def leave_and_check(self, leave):
        """Takes the way out with `leave()` from a run walking at 3 km/h: the stop is written before
        the link goes down and the process ends in its usual time. Answers the time the way out
        began and the stops written after it."""
        runs = len(self.exit_codes()) + 1
        # Timed from before the way out: the stop can be written before it returns.
        left = time.monotonic()
        leave()
        code = self.wait_for_exit(runs, timeout=10)
        ended = self.exit_time()
        stops = [at for at, text in self.control_writes(left) if text == STOP]
        link = self.bluez.peripheral("ftms")
        down = float(link["link_down_at"])
        print(f" 08 01 {f'{stops[0] - left:.3f} s' if stops else 'never'} after the way out, the link down"
              f" {down - left:.3f} s after it, the process ended {ended - left:.3f} s after it")
        self.assertEqual(code, 0)
        self.assertLess(ended - left, 3.0, "the process ends in its usual time")
        self.assertTrue(stops, "a stop after the way out")
        self.assertLess(left, down, "the link went down on the way out")
        self.assertLess(stops[0], down, "the stop before the link goes down")
        self.assertLess(stops[0], ended, "the stop before the process ends")
        self.assertEqual(link["link_down_reason"], "Disconnect called")
        self.assertFalse(self.bluez.belt("ftms")["running"])
        return left, stops

    def test_a_way_out_while_the_avatar_speed_keeps_coming_writes_nothing_but_stops_after_its_stop(self):
        """The avatar's Speed at 20 Hz from a second before the way out until a second after it,
        on treadmills that answer 3, 10 and 50 ms late; the close, whose stop once raced the
        stream, five runs each."""
        self.addCleanup(self.bluez.control.Configure, "ftms", {"write_delay_ms": ANSWER_MS})
        ways = [("the window's close", self.close_window, 5), ("SIGTERM", self.signal_to_quelmo(signal.SIGTERM), 1)]
        for name, leave, runs in ways:
            for answer_ms, run in itertools.product((3, 10, 50), range(runs)):
                with self.subTest(name, answer_ms=answer_ms, run=run):
                    if len(self.exit_codes()) == len(self.start_times()):
                        self.restart()
                    self.bluez.control.Configure("ftms", {"write_delay_ms": answer_ms})
                    self.walk_at_3()
                    began = time.monotonic()
                    stream = threading.Thread(target=at_20_hz, args=(
                        44, lambda i: self.send(SPEED_PARAMETER, "f", FRACTIONS[i % len(FRACTIONS)]), lambda: None))
                    stream.start()
                    self.addCleanup(stream.join)
                    time.sleep(max(0.0, began + 1.0 - time.monotonic()))
                    print(f"\n{name}, answers {answer_ms} ms late:", end="")
                    left, stops = self.leave_and_check(leave)
                    stream.join()
                    after = [(round(at - left, 3), text) for at, text in self.control_writes(left)]
                    print(f"  {len(self.speeds_written(began))} speeds written, the last Speed datagram"
                          f" {began + 43 * 0.05 - left:.2f} s after the way out; written after it: {after}")
                    self.assertEqual({text for at, text in self.control_writes(stops[0] - 1e-6)}, {STOP},
                                     "nothing but stops after the first stop of the way out")

    def test_every_way_out_writes_the_stop_before_the_link_goes_down_and_the_process_ends(self):
        cases = [("SIGTERM", self.signal_to_quelmo(signal.SIGTERM)), ("SIGINT", self.signal_to_quelmo(signal.SIGINT)),
                 ("SIGHUP", self.signal_to_quelmo(signal.SIGHUP)), ("the window's close", self.close_window)]
        for name, leave in cases:
            with self.subTest(name):
                # Every run ended so far has its exit code: start a new one.
                if len(self.exit_codes()) == len(self.start_times()):
                    self.restart()
                self.walk_at_3()
                held = self.with_late_answer(self.avatar_speed_stream)
                print(f"\n{name}:", end="")
                self.leave_and_check(leave)
                self.assert_only_stops_after(held)


if __name__ == "__main__":
    unittest.main()
