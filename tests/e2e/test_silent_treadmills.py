"""Treadmills that fall silent while someone walks, in the real window against the fake BlueZ with
the simulated game listening: a stop reaches the game at once as its zero pair, whatever the
treadmill last reported; a WalkingPad that answers no status request for 3 s, or an FTMS treadmill
(answering each write 50 ms late) that sends no data for 3 s while its belt may run, gets a stop
and its link taken down with a Warn line, and the page handles the lost link: target 0, the zero
pair, the reconnect once the treadmill is back, a belt still running stopped then by the page, and no
start. The silent FTMS treadmill's answer to the watch's stop is no stop by its user: the page logs
only the lost link. An FTMS treadmill that reports every second and falls silent 2 or 3 s into a
walk, or while the app writes a new target every half second, is stopped within 3.5 s of its last
report."""
import json
import time
import unittest

from harness import FakeGameTestCase, free_port, wait_until
from test_belt_guard import START, STATE, STOP, FtmsGuardTestCase, api_command
from test_belt_limit import reported_speed
from test_driver_stops import STOP_FRAME, WalkingPadTestCase
from test_ftms_field import FieldFtmsCase
from test_late_answers import LateFtms
from test_pad_field import sleep_until
from test_pad_requests import START_FRAME

LINK_LOST = "The treadmill was stopped outside the app (link lost); target speed set to 0"
PAD_SILENT = "The WalkingPad answered no status request for 3 s; taking its link down as lost"
FTMS_SILENT = "The FTMS treadmill sent no data for 3 s while its belt may be running; taking its link down as lost"
STOPPED_BY_USER = "The treadmill was stopped outside the app (StoppedOrPausedByUser)"
RESET = "01"
API_PORT = free_port()


class SilenceCase:
    """What both treadmills share: a walk the game follows, and the link taken down as lost."""

    def walking_input(self, since):
        wait_until(lambda: any(v > 0 for _, v in self.verticals(since)), 5, "the walking input")

    def out_of_reach_once_down(self, kind):
        """The treadmill stops advertising: once its link is down, the app finds it again only when
        the test says so."""
        self.bluez.control.SetAdvertising(kind, False)
        self.addCleanup(self.bluez.control.SetAdvertising, kind, True)

    def wait_link_taken_down(self, kind, since, timeout):
        """CLOCK_MONOTONIC seconds of the app's disconnect after `since`."""
        def down():
            link = self.bluez.peripheral(kind)
            at = float(link["link_down_at"])
            return at if at > since and not link["connected"] else None
        at = wait_until(down, timeout, "the link to be taken down")
        self.assertEqual(self.bluez.peripheral(kind)["link_down_reason"], "Disconnect called")
        return at

    def assert_lost_link_handled(self, since):
        """The page's side of a lost link: the zero pair and target 0."""
        zero_at = wait_until(lambda: self.zero_pair_at(since), 5, "the zero pair")
        self.wait_for_value(f"{STATE}.targetSpeed", lambda v: v == 0, 5, "the target at 0")
        return zero_at


class SilentPadTest(SilenceCase, WalkingPadTestCase, FakeGameTestCase):
    """The R1 Pro, auto walk on, no stored limit."""
    data_files = {"app_settings.dat": json.dumps({"driver": "WALKINGPAD", "gameInput_default_autowalkEnabled": True})}

    def setUp(self):
        super().setUp()
        self.addCleanup(self.service_value, "root.treadmill.requestStop()")
        self.walk_at_3()
        self.walking_input(time.monotonic())

    def silence(self):
        self.bluez.control.Configure("walkingpad", {"status_silent": True})
        self.addCleanup(self.bluez.control.Configure, "walkingpad", {"status_silent": False})
        return time.monotonic()

    def test_1_a_pad_silent_for_3_s_gets_its_stop_and_its_link_taken_down_and_nothing_starts_on_its_return(self):
        lost_before = self.log_text().count(LINK_LOST)
        self.out_of_reach_once_down("walkingpad")
        silent = self.silence()
        down = self.wait_link_taken_down("walkingpad", silent, 8)
        self.assertIn(PAD_SILENT, self.log_text())
        stops = [at for at, text in self.frames(silent) if text == STOP_FRAME]
        self.assertTrue(stops and stops[0] < down, "the stop frame before the disconnect")
        zero_at = self.assert_lost_link_handled(silent)
        wait_until(lambda: self.log_text().count(LINK_LOST) == lost_before + 1, 5, "the link lost line")
        print(f"\nthe pad silent: its link down {down - silent:.2f} s later, the stop frame"
              f" {down - stops[0]:.3f} s before, the zero pair {zero_at - silent:.2f} s after the silence began")

        self.bluez.control.Configure("walkingpad", {"status_silent": False})
        self.bluez.control.SetAdvertising("walkingpad", True)
        self.wait_for_value("root.walkingPad.connected.value", lambda v: v == "CONNECTED", 20, "the reconnect")
        back = time.monotonic()
        time.sleep(3)
        print(f"after the reconnect: {[text for at, text in self.frames(back) if text != 'f7 a2 00 00 a2 fd']}")
        self.assertNotIn(START_FRAME, [text for _, text in self.frames(silent)], "no start frame")
        self.assertFalse(self.bluez.belt("walkingpad")["running"], "the belt stands")
        self.assertEqual(self.service_value(f"{STATE}.targetSpeed"), 0)

    def test_2_a_stop_while_the_pad_is_silent_reaches_the_game_at_once(self):
        silent = self.silence()
        time.sleep(1)
        stopped = time.monotonic()
        self.send("/avatar/parameters/TMC_Stop", "T")
        self.send("/avatar/parameters/TMC_Stop", "F")
        stop_at = wait_until(lambda: [at for at, text in self.frames(stopped) if text == STOP_FRAME], 3,
                             "the stop frame")[0]
        zero_at = wait_until(lambda: self.zero_pair_at(stopped), 3, "the zero pair")
        # Until the silence has taken the link down, and a while after.
        time.sleep(max(0.0, silent + 5 - time.monotonic()))
        walking_after = [(round(at - stopped, 2), v) for at, v in self.verticals(zero_at) if v > 0]
        print(f"\nTMC_Stop 1 s into the silence: the stop frame {stop_at - stopped:.3f} s later, the zero pair"
              f" {zero_at - stopped:.3f} s later, walking input after it: {walking_after}")
        self.assertLessEqual(stop_at - stopped, 1.0, "the stop frame in the next pacing slot")
        self.assertLessEqual(zero_at - stopped, 0.3, "the zero pair within 0.3 s")
        self.assertEqual(walking_after, [], "no walking input after the zero pair")


class SilentFtmsTest(SilenceCase, LateFtms, FtmsGuardTestCase, FakeGameTestCase):
    """Limit 5 km/h, auto walk on."""
    data_files = {"app_settings.dat": json.dumps({"driver": "FTMS", "treadmill_default_userSpeedLimit": 5,
                                                  "gameInput_default_autowalkEnabled": True})}

    def setUp(self):
        self.wait_for_view()
        self.wait_connected()
        self.wait_standing()
        self.addCleanup(self.service_value, "root.treadmill.requestStop()")
        self.service_value("root.treadmill.requestTarget(3)")
        wait_until(lambda: self.bluez.belt("ftms")["speed"] == 3.0, 10, "the belt at 3 km/h")
        walking = time.monotonic()
        self.walking_input(walking)
        # The watch knows the treadmill's interval once it has seen one gap between two of its
        # reports that holds no start; the walk's second report shows one at the latest, if the
        # app just connected. Without one the limit would be the 10 s ceiling.
        wait_until(lambda: len(self.moving_reports(walking)) >= 2, 5, "two reports of the moving belt")

    def moving_reports(self, since):
        return [at for data, at in self.bluez.control.GetNotifications("ftms", "2acd")
                if float(at) > since and reported_speed(data) > 0]

    def silent_for_3_s(self, control_point_result, runs_on, reset_answered=True):
        """The treadmill sends no data (and answers its control point with `control_point_result`,
        0 for no answer at all) until its link is down, its belt then running if `runs_on`; then it
        comes back as it was, its control point still silent through the set-up's Reset unless
        `reset_answered`. Answers the time of the disconnect and the time the silence began."""
        said_before = self.log_text().count(FTMS_SILENT)
        lost_before = self.log_text().count(LINK_LOST)
        by_user_before = self.log_text().count(STOPPED_BY_USER)
        self.out_of_reach_once_down("ftms")
        self.bluez.control.SetControlPointResult(control_point_result)
        self.addCleanup(self.bluez.control.SetControlPointResult, 1)
        self.bluez.control.Configure("ftms", {"data_silent": True})
        self.addCleanup(self.bluez.control.Configure, "ftms", {"data_silent": False})
        silent = time.monotonic()
        down = self.wait_link_taken_down("ftms", silent, 8)
        # The last report came up to a second before the silence; a stop that is not answered
        # may hold the disconnect back one more second.
        self.assertLessEqual(down - silent, 5.0, "the link down about 3 s after the last report")
        self.assertEqual(self.log_text().count(FTMS_SILENT), said_before + 1, "one Warn line")
        stops = [at for at, text in self.control_writes(silent) if text == STOP]
        self.assertTrue(stops and stops[0] < down, "the stop before the disconnect")
        zero_at = self.assert_lost_link_handled(silent)
        wait_until(lambda: self.log_text().count(LINK_LOST) == lost_before + 1, 5, "the link lost line")
        self.assertEqual(self.log_text().count(STOPPED_BY_USER), by_user_before,
                         "the answer to the watch's stop is no stop by the user")
        print(f"\nthe link down {down - silent:.2f} s after the silence began, 08 01 {down - stops[0]:.3f} s before,"
              f" the zero pair {zero_at - silent:.2f} s after it")
        self.assertEqual(bool(self.bluez.belt("ftms")["running"]), runs_on, "the belt while the link is down")

        self.bluez.control.Configure("ftms", {"data_silent": False})
        self.bluez.control.SetAdvertising("ftms", True)
        if not reset_answered:
            deadline = time.monotonic() + 15
            while RESET not in self.written(down) and time.monotonic() < deadline:
                time.sleep(0.01)
            self.assertIn(RESET, self.written(down), "the set-up's Reset")
            self.assertTrue(self.bluez.belt("ftms")["running"], "the Reset left the belt running")
        self.bluez.control.SetControlPointResult(1)
        self.wait_connected()
        return down, silent

    def assert_standing_after_the_return(self, down, silent):
        wait_until(lambda: not self.bluez.belt("ftms")["running"], 5, "the belt to stand")
        back = time.monotonic()
        time.sleep(3)
        print(f"written since the disconnect: {self.written(down)}")
        self.assertIn(RESET, self.written(down), "the reconnect's Reset")
        self.assertNotIn(START, self.written(silent), "no start")
        self.assertFalse(self.bluez.belt("ftms")["running"], "the belt stands")
        self.assertEqual(self.service_value(f"{STATE}.targetSpeed"), 0)
        self.assertEqual({v for _, v in self.verticals(back)}, {0.0}, "the avatar stands")

    def test_1_a_silent_treadmill_gets_its_stop_and_its_link_taken_down_and_nothing_starts_on_its_return(self):
        down, silent = self.silent_for_3_s(control_point_result=1, runs_on=False)
        self.assert_standing_after_the_return(down, silent)

    def test_2_a_belt_still_running_on_the_return_of_a_treadmill_that_answered_nothing_is_stopped_by_the_page(self):
        # The treadmill takes the set-up's Reset no more than the stop before it: only the page's
        # stop of a belt that runs with target 0 can stop it.
        down, silent = self.silent_for_3_s(control_point_result=0, runs_on=True, reset_answered=False)
        reset = [at for at, text in self.control_writes(down) if text == RESET][0]
        stop = wait_until(lambda: [at for at, text in self.control_writes(reset) if text == STOP], 5,
                          "the page's stop")[0]
        print(f"the page's 08 01 {stop - reset:.2f} s after the unanswered Reset")
        self.assert_standing_after_the_return(down, silent)


class EarlyOrWrittenSilenceFtmsTest(SilenceCase, FieldFtmsCase):
    """The FTMS treadmill reports every second, standing too, and answers each write 50 ms late;
    limit 6 km/h, the WebSocket API on. It falls silent early in a walk, or while the app writes a
    new target every half second: its stop comes within 3.5 s of its last data, as the watch
    knows its interval from its first report of the walk and whatever the app writes."""
    data_files = {"app_settings.dat": json.dumps({"driver": "FTMS", "treadmill_default_userSpeedLimit": 6,
                                                  "wsApi_enabled": True, "wsApi_port": API_PORT})}

    def silent_until_stopped(self, what, meanwhile=lambda: time.sleep(0.01)):
        """Silences the treadmill, calling `meanwhile()` until the watch's stop, which must come
        within 3.5 s of its last report with a Warn line of a 3 s limit; once the link is down,
        brings it back standing. Answers the CLOCK_MONOTONIC seconds of the stop."""
        said = self.log_text().count(FTMS_SILENT)
        self.out_of_reach_once_down("ftms")
        self.bluez.control.Configure("ftms", {"data_silent": True})
        self.addCleanup(self.bluez.control.Configure, "ftms", {"data_silent": False})
        silent = time.monotonic()
        last = max(at for at, _ in self.reports(silent - 5))
        while STOP not in self.written(silent) and time.monotonic() < silent + 12:
            meanwhile()
        stop_at = self.first_write(silent, STOP, 1)
        print(f"\n{what}: 08 01 {stop_at - last:.2f} s after the last report")
        self.assertLessEqual(stop_at - last, 3.5, "the stop within 3.5 s of the last report")
        self.wait_link_taken_down("ftms", silent, 5)
        self.assertEqual(self.log_text().count(FTMS_SILENT), said + 1, "one Warn line, of a 3 s limit")
        self.bluez.control.Configure("ftms", {"data_silent": False})
        self.bluez.control.SetAdvertising("ftms", True)
        self.wait_connected()
        self.wait_standing()
        return stop_at

    def start_just_before_a_report(self):
        """Asks for 3 km/h 0.4 s before the treadmill's next report, so that the walk's first reports
        come right after the app's writes of its start (the 07, and the speed a second later).
        Answers the time of the 07."""
        self.wait_standing()
        report = wait_until(lambda: self.reports(time.monotonic() - 1.1), 5, "a report")[-1][0] + 1.0
        while report - 0.4 < time.monotonic() + 0.05:
            report += 1.0
        sleep_until(report - 0.4)
        asked = time.monotonic()
        self.service_value("root.treadmill.requestTarget(3)")
        return self.first_write(asked, START, 5)

    def test_1_a_treadmill_silent_2_or_3_s_into_a_walk_is_stopped_within_3_5_s_of_its_last_report(self):
        for into in (2, 3):
            with self.subTest(into=into):
                start = self.start_just_before_a_report()
                sleep_until(start + into)
                moving = [round(at - start, 2) for at, speed in self.reports(start) if speed > 0]
                writes = [(round(at - start, 2), text) for at, text in self.control_writes(start - 1)]
                self.silent_until_stopped(f"silent {into} s into a walk (the belt shown moving at {moving} s,"
                                          f" written {writes}, in s from the 07)")

    def test_2_a_treadmill_silent_while_the_app_writes_every_half_second_is_stopped_within_3_5_s(self):
        self.wait_for_value("root.wsApi.status.value", lambda v: v == "Started", 20, "the API")
        self.walk_at(3)
        began = time.monotonic()
        sent = []

        def alternate():
            sleep_until(began + 0.5 * len(sent))
            sent.append(("3.5", "3")[len(sent) % 2])
            api_command(API_PORT, "SetTargetSpeed", sent[-1])

        while len(sent) < 40:
            alternate()
        # The targets go on while the treadmill is silent, until the watch's stop.
        stop_at = self.silent_until_stopped("SetTargetSpeed every 0.5 s for 20 s, then on while silent", alternate)
        speeds = [at for at, text in self.control_writes(began) if text.startswith("02 ") and at < stop_at]
        gaps = [round(b - a, 2) for a, b in zip(speeds, speeds[1:])]
        print(f"{len(sent)} targets sent, {len(speeds)} speeds written before the stop, {min(gaps)} to {max(gaps)} s"
              f" apart")
        self.assertGreaterEqual(len(speeds), len(sent) - 1, "each target written")


if __name__ == "__main__":
    unittest.main()
