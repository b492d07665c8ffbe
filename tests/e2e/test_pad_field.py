"""A WalkingPad as it is in the field, in the real window against the fake BlueZ's R1 Pro with the
simulated game listening: a stop asked just after the link came back, or while it was down, goes
out at the writer's next slot, however late the pad answers its first status; a stop just before
a start's slot drops the start; a stream of targets does not starve the start; a pad slow to show
its start (a late start, a countdown, late answers) starts and runs on; after a stop or a lost link
the avatar stands, however late the pad tells of its spinning-down belt; a stop at the pad's own
button is not undone while its belt spins down showing Running, on a pad that would run on at any
speed sent meanwhile and tells of it late and in bunches, and START then, or once the statuses show
the spin-down, runs the belt; and a later lower
limit never moves the stop of a belt above the first one later."""
import contextlib
import json
import time
import unittest

from harness import FakeGameTestCase, free_port, wait_until
from test_belt_guard import STATE
from test_belt_guard import api_command
from test_driver_stops import PACE, STOP_FRAME, WalkingPadTestCase, frame
from test_pad_requests import MANUAL, START_FRAME
from ws_peers import Client

API_PORT = free_port()
START_SPEED = 3  # km/h: what TMC_Start asks for
NO_START = "The treadmill did not start within 10 s"
REFUSED_STOP = "Could not stop belt: "
OUTSIDE_STOP = "The treadmill was stopped outside the app ("
STATUS_REQUEST = "f7 a2 00 00 a2 fd"
SPEED_PARAMETER = "/avatar/parameters/Quelmo/Treadmill/Speed"
# What the fake's options are between cases.
PAD_DEFAULTS = {"start_delay_ms": 0, "countdown_ms": 0, "slowdown_kmh_per_s": 0.0, "status_delay_ms": 20,
                "first_status_delay_ms": 0, "spin_down_takes_speed": False, "status_delay_max_ms": 0,
                "ignore_speeds": False, "status_silent": False}


def sleep_until(moment):
    """Sleeps until CLOCK_MONOTONIC `moment`, the last stretch in short steps for a few ms of precision."""
    while True:
        left = moment - time.monotonic()
        if left <= 0:
            return
        time.sleep(left - 0.02 if left > 0.03 else 0.001)


def pad_settings(api_port):
    """The app's settings of a pad field session: the WebSocket API on `api_port`."""
    return {"app_settings.dat": json.dumps({
        "driver": "WALKINGPAD", "gameInput_default_autowalkEnabled": True,
        "treadmill_default_startSpeed": START_SPEED, "wsApi_enabled": True, "wsApi_port": api_port})}


class PadFieldTestCase(WalkingPadTestCase, FakeGameTestCase):
    """The R1 Pro in Manual mode from the start, its belt standing; no stored limit (10 km/h), auto
    walk on, TMC_Start at 3 km/h, the WebSocket API on."""
    data_files = pad_settings(API_PORT)

    @classmethod
    def session_env(cls):
        env = super().session_env()
        cls.bluez.control.Configure("walkingpad", {"mode": MANUAL})
        return env

    def setUp(self):
        super().setUp()
        # Every case leaves the belt standing, whatever it ended with.
        self.addCleanup(self.stand)
        self.stand()

    # --- the pad and the page ---

    def pad(self):
        return self.bluez.belt("walkingpad")

    @contextlib.contextmanager
    def pad_options(self, **options):
        """The fake pad with `options` for the block; the belt stands and the defaults are back after it."""
        self.bluez.control.Configure("walkingpad", options)
        try:
            yield
        finally:
            try:
                self.stand()
            finally:
                self.bluez.control.Configure("walkingpad", {name: PAD_DEFAULTS[name] for name in options})

    def stand(self):
        """The app's stop, the belt standing (its spin-down over) as the pad and the page see it, and
        the writer idle again, so a case's frames go out from its own requests on."""
        self.wait_for_value("root.walkingPad.connected.value", lambda v: v == "CONNECTED", 20, "the WalkingPad")
        asked = time.monotonic()
        self.service_value("root.treadmill.requestStop()")
        self.first_written(STOP_FRAME, asked, 3, "the stop frame")
        wait_until(lambda: not self.pad()["running"] and not self.pad()["stopping"], 15, "the belt to stand")
        # Until a status shows the belt standing, the app may write its stop again.
        self.wait_for_value("root.walkingPad.state.value?.speed", lambda v: v == 0, 8, "a status of the belt standing")
        self.wait_for_value(f"{STATE}.running", lambda v: v is False, 8, "the page to see the belt stand")
        self.assertEqual(self.pad()["mode"], MANUAL)
        self.writer_idle(asked)

    def writer_idle(self, since):
        """Waits until a pace has passed since the last frame written after `since` (status requests
        aside) with none after it: a frame queued before goes out at the writer's next slot, so the
        writer is idle when the case goes on."""
        def last_frame():
            return max(at for at, text in self.frames(since) if text != STATUS_REQUEST)
        while True:
            last = last_frame()
            sleep_until(last + PACE + 0.03)
            if last_frame() == last:
                return

    def tmc(self, button):
        """TMC_Start or TMC_Stop pressed and released; answers the moment of the press."""
        pressed = self.press(f"/avatar/parameters/TMC_{button}")
        self.release(f"/avatar/parameters/TMC_{button}")
        return pressed

    def written(self, text, since):
        """CLOCK_MONOTONIC seconds of each frame `text` written to the pad after `since`."""
        return [at for at, written in self.frames(since) if written == text]

    def first_written(self, text, since, timeout, what):
        return wait_until(lambda: self.written(text, since), timeout, what)[0]

    def walk(self):
        """TMC_Start from standing, and the game walking."""
        started = self.tmc("Start")
        wait_until(lambda: self.pad()["running"] and self.pad()["speed"] == START_SPEED, 10, "the belt at 3 km/h")
        wait_until(lambda: any(v > 0 for _, v in self.verticals(started)), 8, "the walking input")

    def walk_steadily(self):
        """walk(), and on until the start's own writes are over: the target it writes again 1 s after
        the start frame has gone out and the writer is idle."""
        asked = time.monotonic()
        self.walk()
        start_at = self.first_written(START_FRAME, asked, 3, "the start frame")
        sleep_until(start_at + 1.0)
        self.writer_idle(start_at)

    def walking_after(self, since, until, origin):
        """(seconds after `origin`, value) of each walking input between `since` and `until`."""
        return [(round(at - origin, 2), round(v, 3)) for at, v in self.verticals(since) if v > 0 and at <= until]

    def wait_link_back(self, dropped, timeout=10):
        """CLOCK_MONOTONIC seconds at which the fake saw the pad connected again after `dropped`;
        looked at often, as the app's reconnect takes well under a second."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            link = self.bluez.peripheral("walkingpad")
            if link["connected"] and float(link["link_down_at"]) > dropped:
                return time.monotonic()
            time.sleep(0.005)
        raise AssertionError("timed out waiting for the pad's link to come back")

    def timeline(self, since, origin):
        """The frames written after `since`, status requests left out, as (seconds after `origin`,
        command byte, value)."""
        return [(round(at - origin, 3), text[6:8], int(text[9:11], 16)) for at, text in self.frames(since)
                if text != STATUS_REQUEST]

    def statuses(self, since):
        """(CLOCK_MONOTONIC seconds, belt state, km/h) of each status the pad sent after `since`."""
        return [(float(at), int(data[2]), int(data[3]) / 10)
                for data, at in self.bluez.control.GetNotifications("walkingpad", "fe01") if float(at) > since]

    def status_timeline(self, since, origin):
        """The speeds of the statuses sent after `since`, as (seconds after `origin`, km/h)."""
        return [(round(at - origin, 3), speed) for at, _, speed in self.statuses(since)]

    def counts(self):
        log = self.log_text()
        return log.count(NO_START), log.count(OUTSIDE_STOP)



class PadFieldTest(PadFieldTestCase):

    def test_1_a_stop_asked_around_the_links_return_goes_out_at_the_next_writer_slot(self):
        def fake_link_back(dropped):
            return self.wait_link_back(dropped)

        def page_link_back(dropped):
            self.wait_link_back(dropped)
            self.wait_for_value("root.walkingPad.connected.value", lambda v: v == "CONNECTED", 10, "the reconnect")
            return time.monotonic()

        # The pad answers its first status after each connect 1.5 s late.
        self.bluez.control.Configure("walkingpad", {"first_status_delay_ms": 1500})
        self.addCleanup(self.bluez.control.Configure, "walkingpad", {"first_status_delay_ms": 0})
        # The app's own connect runs on for a while after the pad's link is up.
        for name, link_back, after in [("the fake's link up", fake_link_back, 0.1),
                                       ("the fake's link up", fake_link_back, 0.5),
                                       ("the page connected", page_link_back, 0.1)]:
            with self.subTest(name, after=after):
                self.stand()
                self.walk()
                dropped = time.monotonic()
                # The pad's belt runs on without its link.
                self.bluez.control.DropLink("walkingpad")
                down = float(self.bluez.peripheral("walkingpad")["link_down_at"])
                back = link_back(dropped)
                log_from = len(self.log_text())
                sleep_until(back + after)
                stopped = self.tmc("Stop")
                stop_at = self.first_written(STOP_FRAME, stopped, 4, "the stop frame")
                # A frame the writer let out just before the stop holds the stop back one pace at most.
                queued = [at for at, text in self.frames(down) if text != STATUS_REQUEST and at < stopped]
                allowed = 0.3 + (max(0.0, queued[-1] + PACE - stopped) if queued else 0.0)
                zero_at = wait_until(lambda: self.zero_pair_at(dropped), 5, "the zero pair of the lost link")
                wait_until(lambda: not self.pad()["running"], 5, "the belt to stand")
                sleep_until(stopped + 4)
                walking = self.walking_after(zero_at, stopped + 4, stopped)
                refused = self.log_text()[log_from:].count(REFUSED_STOP)
                print(f"\n{name} {back - down:.3f} s after the drop, TMC_Stop {stopped - back:.3f} s after that:"
                      f" the stop frame {stop_at - stopped:.3f} s later (allowed {allowed:.3f} s), the zero"
                      f" pair {zero_at - down:.3f} s after the drop; walking input after it: {walking}; frames"
                      f" since the drop {self.timeline(down, stopped)}; stops refused since the link was back:"
                      f" {refused}")
                self.assertLessEqual(stop_at - stopped, allowed, "the stop frame at the writer's next slot")
                self.assertEqual(walking, [], "no walking input after the lost link's zero pair")
                self.assertEqual(self.written(START_FRAME, dropped), [], "no start after the lost link")

        with self.subTest("TMC_Stop during a 0.45 s outage"):
            self.stand()
            self.walk()
            self.bluez.control.SetAdvertising("walkingpad", False)
            self.addCleanup(self.bluez.control.SetAdvertising, "walkingpad", True)
            dropped = time.monotonic()
            self.bluez.control.DropLink("walkingpad")
            sleep_until(dropped + 0.2)
            stopped = self.tmc("Stop")
            sleep_until(dropped + 0.45)
            self.bluez.control.SetAdvertising("walkingpad", True)
            # The connect completes (the first moment the app may write) a moment after Connected.
            up = wait_until(lambda: max(0.0, float(self.bluez.peripheral("walkingpad")["link_up_at"]) - dropped), 10,
                            "the pad's link to come back") + dropped
            stop_at = self.first_written(STOP_FRAME, stopped, 4, "the stop frame")
            wait_until(lambda: not self.pad()["running"], 5, "the belt to stand")
            print(f"\nTMC_Stop 0.2 s into a 0.45 s outage: the link back {up - dropped:.3f} s after the drop, the stop"
                  f" frame {stop_at - up:.3f} s after that; frames since the drop {self.timeline(dropped, up)}")
            self.assertLessEqual(stop_at - up, 0.3, "the stop frame within 0.3 s of the link's return")
            self.assertEqual(self.written(START_FRAME, dropped), [], "no start after the lost link")
            self.assertEqual(self.service_value(f"{STATE}.targetSpeed"), 0)

    def test_2_a_stop_just_before_the_start_frames_slot_drops_the_start(self):
        if self.pad()["last_set_speed"] != START_SPEED:
            # The pad remembers the start speed: the start is the next frame, no speed before it.
            self.assertEqual(self.invoke("walking_pad_set_speed", {"speed": START_SPEED}), ["ok", None])
            self.wait_for_value("root.walkingPad.state.value.last_set_speed", lambda v: v == START_SPEED, 5,
                                "the pad's remembered speed")

        def stop_start_stop(before_slot):
            """TMC_Stop from standing, TMC_Start 0.1 s later, TMC_Stop `before_slot` before the
            start's slot; answers what the pad and the log saw."""
            self.stand()
            log_from = len(self.log_text())
            first = self.tmc("Stop")
            first_at = self.first_written(STOP_FRAME, first, 3, "the first stop frame")
            sleep_until(first + 0.1)
            started = self.tmc("Start")
            slot = first_at + PACE
            sleep_until(slot - before_slot)
            stopped = self.tmc("Stop")
            # The belt is watched through the start's slot and two paces after it.
            ran = []
            while time.monotonic() < slot + 2 * PACE:
                belt = self.pad()
                if belt["running"] or belt["belt_state"] != 0:
                    ran.append(round(time.monotonic() - stopped, 3))
                time.sleep(0.02)
            second_at = self.first_written(STOP_FRAME, stopped, 2, "the second stop frame")
            queued = [line.split("Queued CMD: ")[1] for line in self.log_text()[log_from:].splitlines()
                      if "Queued CMD: " in line]
            starts = [round(at - stopped, 3) for at in self.written(START_FRAME, started)]
            print(f"\nTMC_Stop {slot - stopped:.3f} s before the start's slot (the first stop frame"
                  f" {first_at - first:.3f} s after its TMC_Stop): the stop frame {second_at - stopped:.3f} s later,"
                  f" start frames at {starts}, the belt moving at {ran}; queued {queued}")
            return slot - stopped, second_at - slot, queued, starts, ran

        for before_slot in (0.045, 0.03, 0.01):
            with self.subTest(before_slot=before_slot):
                lead, stop_after_slot, queued, starts, ran = stop_start_stop(before_slot)
                if abs(lead - before_slot) > 0.005:
                    # The test's own sleep missed its moment (a busy machine): once more.
                    lead, stop_after_slot, queued, starts, ran = stop_start_stop(before_slot)
                # Else the start was never waiting and the case shows nothing.
                self.assertEqual(queued[:3], ["stop belt", "start belt", "stop belt"], "the start waited for its slot")
                self.assertEqual(starts, [], "no start frame after the stop")
                self.assertEqual(ran, [], "the belt never moved")
                self.assertLessEqual(stop_after_slot, 0.1, "the stop in the start's slot")
                self.assertEqual(self.service_value(f"{STATE}.targetSpeed"), 0)

    def test_3_a_stream_of_targets_does_not_starve_the_start(self):
        def avatar_speed(i):
            self.send(SPEED_PARAMETER, "f", (0.25, 0.35, 0.3, 0.4)[i % 4])

        self.wait_for_value("root.wsApi.status.value", lambda v: v == "Started", 20, "the API")
        api = Client(f"ws://127.0.0.1:{API_PORT}/", max_queue=None)
        self.addCleanup(api.close)

        def api_target(i):
            speed = (2.5, 3.5, 3.0, 4.0)[i % 4]
            api.send(json.dumps({"command": "SetTargetSpeed", "payload": str(speed), "refId": "r"}))

        for name, send, hz in [("the avatar's Speed at 20 Hz", avatar_speed, 20),
                               ("the API's SetTargetSpeed at 10 Hz", api_target, 10)]:
            with self.subTest(name):
                self.stand()
                no_start_said, _ = self.counts()
                began = time.monotonic()
                for i in range(5 * hz):
                    sleep_until(began + i / hz)
                    send(i)
                ended = time.monotonic()
                start_at = self.first_written(START_FRAME, began, 1, "the start frame")
                speeds = [text for at, text in self.frames(began) if text.startswith("f7 a2 01")]
                wait_until(lambda: self.pad()["running"], 3, "the belt to run")
                print(f"\n{name} for {ended - began:.1f} s: the start frame {start_at - began:.3f} s after the first"
                      f" target, {len(speeds)} speed frames: {self.timeline(began - 1, began)}")
                self.assertLessEqual(start_at - began, 2 * PACE + 0.2, "the start within two writer slots")
                self.assertGreater(self.service_value(f"{STATE}.targetSpeed"), 0)
                self.assertEqual(self.counts()[0], no_start_said, "no \"did not start\" line")

    def test_4_a_pad_slow_to_show_its_start_starts_and_runs_on(self):
        cases = [("the start taken 1 s late", {"start_delay_ms": 1000}),
                 ("the start taken 1.5 s late", {"start_delay_ms": 1500}),
                 ("the start taken 3 s late", {"start_delay_ms": 3000}),
                 ("a 3 s countdown", {"countdown_ms": 3000}),
                 ("statuses answered 2.5 s late", {"status_delay_ms": 2500})]
        for name, options in cases:
            with self.subTest(name), self.pad_options(**options):
                said = self.counts()
                started = self.tmc("Start")
                start_at = self.first_written(START_FRAME, started, 3, "the start frame")
                running_at = wait_until(lambda: self.pad()["running"] and time.monotonic(), 10, "the belt to run")
                # Past the start timeout, counted from the start's write.
                stood = []
                while time.monotonic() < start_at + 11:
                    if not self.pad()["running"]:
                        stood.append(round(time.monotonic() - start_at, 2))
                    time.sleep(0.2)
                stops = [round(at - start_at, 2) for at in self.written(STOP_FRAME, started)]
                print(f"\n{name}: the start frame {start_at - started:.3f} s after TMC_Start, the belt running"
                      f" {running_at - start_at:.2f} s after it; stop frames at {stops}, the belt standing at {stood}")
                self.assertEqual(stops, [], "no stop frame")
                self.assertEqual(stood, [], "the belt runs on")
                self.assertEqual(self.service_value(f"{STATE}.targetSpeed"), START_SPEED, "the target kept")
                self.assertEqual(self.counts(), said, "no \"did not start\" or \"stopped outside the app\" line")

    def test_5_the_avatar_stands_after_a_stop_while_the_pad_tells_late_of_its_spinning_down_belt(self):
        def tmc_stop():
            stopped = self.tmc("Stop")
            zero_at = wait_until(lambda: self.zero_pair_at(stopped), 3, "the zero pair")
            self.assertLessEqual(zero_at - stopped, 0.3, "the zero pair within 0.3 s")
            return stopped, zero_at

        def lost_link():
            dropped = time.monotonic()
            self.bluez.control.DropLink("walkingpad")
            zero_at = wait_until(lambda: self.zero_pair_at(dropped), 5, "the zero pair")
            self.wait_link_back(dropped)
            # The app stops the belt it finds running.
            self.first_written(STOP_FRAME, dropped, 10, "the stop frame after the reconnect")
            return dropped, zero_at

        with self.pad_options(slowdown_kmh_per_s=1.0, status_delay_ms=800):
            for name, stop in [("TMC_Stop", tmc_stop), ("a lost link", lost_link)]:
                with self.subTest(name):
                    self.stand()
                    self.walk()
                    stopped, zero_at = stop()
                    wait_until(lambda: self.pad()["stopping"], 3, "the spin-down")
                    still = wait_until(lambda: not self.pad()["running"] and time.monotonic(), 10, "the belt to stand")
                    sleep_until(still + 3)
                    walking = self.walking_after(zero_at, still + 3, stopped)
                    print(f"\n{name}: the zero pair {zero_at - stopped:.3f} s after it, the belt standing"
                          f" {still - stopped:.2f} s after it; walking input after the zero pair: {walking}")
                    self.assertEqual(walking, [], "no walking input after the zero pair")
                    self.assertEqual(self.written(START_FRAME, stopped), [], "no start")
                    self.assertEqual(self.service_value(f"{STATE}.targetSpeed"), 0)


    def test_6_a_stop_at_the_pads_button_is_not_undone_while_its_belt_spins_down_showing_running(self):
        # The pad would run on at any speed sent during its spin-down, and tells of it 0.3-2.5 s
        # late, its answers often in bunches: a late answer shows the belt as it is when it goes out.
        with self.pad_options(spin_down_takes_speed=True, slowdown_kmh_per_s=1.0, status_delay_ms=300,
                              status_delay_max_ms=2500):
            for rate, run in [(rate, run) for rate in (1.0, 3.0) for run in range(5)]:
                with self.subTest(slowdown_kmh_per_s=rate, run=run):
                    self.bluez.control.Configure("walkingpad", {"slowdown_kmh_per_s": rate})
                    self.stand()
                    self.walk_steadily()
                    pressed = time.monotonic()
                    self.bluez.control.StopAtPad()
                    sleep_until(pressed + 10)
                    moving = [(at, cmd, value) for at, cmd, value in self.timeline(pressed, pressed)
                              if (cmd, value) == ("04", 1) or (cmd == "01" and value != 1)]
                    zero_at = self.zero_pair_at(pressed)
                    walking = self.walking_after(zero_at or pressed, pressed + 10, pressed)
                    print(f"\nthe pad's stop button, its belt spinning down at {rate} km/h/s: frames in the 10 s"
                          f" after {self.timeline(pressed, pressed)}, statuses {self.status_timeline(pressed, pressed)},"
                          f" the zero pair {None if zero_at is None else round(zero_at - pressed, 3)} s after it,"
                          f" walking input after that {walking}")
                    self.assertEqual(moving, [], "no speed or start frame")
                    self.assertIsNotNone(zero_at, "the zero pair")
                    self.assertEqual(walking, [], "no walking input after the zero pair")
                    self.assertEqual(self.service_value(f"{STATE}.targetSpeed"), 0)
                    self.assertFalse(self.pad()["running"], "the belt stands")
                    self.tmc("Start")
                    wait_until(lambda: self.pad()["running"] and self.pad()["speed"] == START_SPEED, 10,
                               "TMC_Start to start the belt at 3 km/h")

    def test_7_start_once_statuses_show_the_pads_stop_button_runs_its_spinning_down_belt_on(self):
        # 3 km/h spins down for 3 s, showing Running; only a start frame runs it on (a speed is stored).
        # START goes once the statuses show the stop (two slower than the one before and below the
        # target by more than the 0.15 km/h a belt may sag, the last by more than 0.4), or one
        # status later.
        def shown_at(pressed):
            """The moment the statuses after `pressed` showed the stop, or None."""
            speeds = [(at, speed) for at, _, speed in self.statuses(pressed - 1)]
            slower = 0
            for (_, before), (at, speed) in zip(speeds, speeds[1:]):
                if at > pressed and speed < before and speed < START_SPEED - 0.15:
                    slower += 1
                    if slower >= 2 and speed < START_SPEED - 0.4:
                        return at
            return None

        with self.pad_options(slowdown_kmh_per_s=1.0):
            for later in (0, 1):
                with self.subTest(statuses_later=later):
                    self.stand()
                    self.walk_steadily()
                    pressed = time.monotonic()
                    self.bluez.control.StopAtPad()
                    shown = wait_until(lambda: shown_at(pressed), 3, "statuses showing the stop")
                    if later:
                        wait_until(lambda: [at for at, _, _ in self.statuses(shown)], 2, "the next status")
                    # The page has the status a moment after the pad sent it.
                    time.sleep(0.1)
                    started = self.tmc("Start")
                    sleep_until(pressed + 4)
                    running = self.pad()
                    sleep_until(started + 5)
                    later_belt = self.pad()
                    print(f"\nSTART {started - pressed:.3f} s into the spin-down of the pad's stop button, statuses"
                          f" {self.status_timeline(pressed, pressed)}: frames since"
                          f" {self.timeline(pressed, pressed)}; the belt {running['speed']:.2f} km/h 4 s after the"
                          f" stop, {later_belt['speed']:.2f} km/h 5 s after START")
                    self.assertTrue(self.written(START_FRAME, started), "a start frame")
                    self.assertTrue(running["running"] and not running["stopping"] and running["speed"] > 0,
                                    "the belt runs once the spin-down would have ended")
                    self.assertTrue(later_belt["running"] and later_belt["speed"] > 0,
                                    "the belt still runs 5 s after START")
                    self.assertGreater(self.service_value(f"{STATE}.targetSpeed"), 0)

    def test_8_a_later_lower_limit_never_moves_the_stop_of_a_belt_above_the_first_later(self):
        self.wait_for_value("root.wsApi.status.value", lambda v: v == "Started", 20, "the API")
        self.addCleanup(self.service_value, "root.treadmill.requestLimit(10)")
        self.service_value("root.treadmill.requestTarget(6)")
        wait_until(lambda: self.pad()["running"] and self.pad()["speed"] == 6.0, 15, "the belt at 6 km/h")
        self.wait_for_value(f"{STATE}.currentSpeed", lambda v: v == 6, 5, "the page to see it")
        # 0.1 km/h every 2.5 s: still above 5 km/h when the first limit's 5 s are up.
        self.bluez.control.Configure("walkingpad", {"slowdown_kmh_per_s": 0.04})
        self.addCleanup(self.bluez.control.Configure, "walkingpad", {"slowdown_kmh_per_s": 0.0})
        asked = time.monotonic()
        self.assertEqual(api_command(API_PORT, "SetSpeedLimit", "5")["userSpeedLimit"], 5)
        first = self.first_written(frame(0x01, 50), asked, 2, "the first limit's speed frame")
        sleep_until(asked + 2)
        self.assertEqual(api_command(API_PORT, "SetSpeedLimit", "4")["userSpeedLimit"], 4)
        stop_at = self.first_written(STOP_FRAME, first, 12, "the stop frame")
        # The belt would spin down from there for minutes: it stands now.
        self.bluez.control.Configure("walkingpad", {"slowdown_kmh_per_s": 0.0})
        print(f"\nthe limit 5 with the belt at 6, then 4 two seconds later: the stop frame {stop_at - first:.2f} s"
              f" after the first limit's frame (bound 5 s); frames {self.timeline(first - 0.01, first)}")
        self.assertLessEqual(stop_at - first, 5 + 1.5, "the belt stopped within the first limit's bound")
        self.wait_for_value(f"{STATE}.targetSpeed", lambda v: v == 0, 3, "the target at 0")


if __name__ == "__main__":
    unittest.main()
