"""FTMS treadmills as they are in the field, in the real window against the fake BlueZ's FTMS
treadmill (0.5 to 6.0 km/h, answering each write 50 ms late, taking control-point writes only
while their indications are on): a stop asked while a returning link is still being set up, or
in the half second after it came back from a 2 s outage, is written within 0.3 s, ahead of the
set-up's Reset, and accepted; the silence watch takes only a silent treadmill for lost, not one
that reports every 3.3 s and confirms each of a burst of speeds with a report of its own, counts
down 4 s in silence before its belt moves, or falls silent once the app has stopped it, and it
stops a treadmill silent 5 s into a walk that began with such a countdown within 3.5 s of its
last report; START during the spin-down of a stop at the console, once the reports have shown it,
runs the belt on; and a belt that comes down slowly from above a lowered limit is stopped within
its bound, with one Warn line, a later limit never moving the stop later, nor a stale report
within the limit now and then (on a treadmill reaching 10 km/h)."""
import json
import re
import struct
import time
import unittest

import dbus

from harness import free_port, wait_until
from test_belt_guard import START, STATE, STOP, OscSending, api_command
from test_belt_limit import ABOVE_LIMIT, AT_LIMIT, reported_speed
from test_belt_requests import FtmsRequestCase, speed_of
from test_late_answers import FRACTIONS, SPEED_PARAMETER, LateFtms, at_20_hz
from test_pad_field import sleep_until

API_PORT = free_port()
FAST_API_PORT = free_port()
RESET = "01"
STOP_ACCEPTED = "80 08 01"
FTMS_SILENT = "The FTMS treadmill sent no data for"
NO_START = "did not start within 10 s"
KEPT_ABOVE = re.compile(r"\[WARN\] FTMS Treadmill Driver: The treadmill kept its belt at [\d.]+ km/h, above the"
                        r" limit of 2 km/h, [\d.]+ s after it was sent 2 km/h; belt stopped$", re.MULTILINE)


class FieldFtmsCase(LateFtms, OscSending, FtmsRequestCase):
    """The WebSocket API on; each test begins with the belt standing and ends with it stopped."""

    def setUp(self):
        self.wait_for_view()
        self.start_osc()
        self.wait_connected()
        self.wait_standing()
        self.addCleanup(self.stop_belt)

    def configure(self, **options):
        """Sets fake options for this test; the defaults come back at its end."""
        defaults = {"data_interval_ms": 1000, "data_only_moving": False, "start_ramp_ms": 0,
                    "slowdown_kmh_per_s": 0.0, "data_on_speed": False, "data_silent": False, "refuse_speed": "",
                    "start_after_spin_down": False}
        self.bluez.control.Configure("ftms", options)
        self.addCleanup(self.bluez.control.Configure, "ftms", {name: defaults[name] for name in options})

    def reports(self, since):
        """(CLOCK_MONOTONIC seconds, km/h) of each Treadmill Data sent after `since`."""
        return [(float(at), reported_speed(data)) for data, at in self.bluez.control.GetNotifications("ftms", "2acd")
                if float(at) > since]

    def link_kept(self, since):
        """The link is up and has not gone down since `since`."""
        link = self.bluez.peripheral("ftms")
        return bool(link["connected"]) and float(link["link_down_at"]) < since

    def slowing_shown(self, since, target, timeout):
        """CLOCK_MONOTONIC seconds of the first Treadmill Data after `since` that completes a showing of a
        belt stopped at the treadmill: two reports in a row each slower than the one before and below
        the target by more than the 0.15 km/h a belt may sag, the last by more than 0.4 km/h."""
        def shown():
            seen = self.reports(since - 5)
            return [at for (_, first), (_, second), (at, third) in zip(seen, seen[1:], seen[2:])
                    if at > since and third < second < first and second < target - 0.15 and third < target - 0.4]
        return wait_until(shown, timeout, "reports showing the belt slowing by itself")[0]

    def tmc_start(self):
        pressed = self.press("/avatar/parameters/TMC_Start")
        self.release("/avatar/parameters/TMC_Start")
        return pressed

    def tmc_stop(self):
        stopped = self.press("/avatar/parameters/TMC_Stop")
        self.release("/avatar/parameters/TMC_Stop")
        return stopped

    def stop_written(self, since, timeout):
        """CLOCK_MONOTONIC seconds of the first 08 01 after `since`; the belt then stands at once, as
        a spin-down from a walking speed at a slow rate would last minutes."""
        stop_at = self.first_write(since, STOP, timeout)
        self.bluez.control.Configure("ftms", {"slowdown_kmh_per_s": 0.0})
        return stop_at


class FieldFtmsTest(FieldFtmsCase):
    """Limit 6 km/h, the treadmill's maximum."""
    data_files = {"app_settings.dat": json.dumps({"driver": "FTMS", "treadmill_default_userSpeedLimit": 6,
                                                  "wsApi_enabled": True, "wsApi_port": API_PORT})}

    def test_1_a_stop_while_the_returning_link_is_set_up_or_just_after_it_is_written_at_once_and_accepted(self):
        def api_stop():
            asked = time.monotonic()
            api_command(API_PORT, "SetTargetSpeed", "0")
            return asked

        def panel_stop():
            # Timed from the press: the move onto STOP comes first, in the same input sequence (the
            # pointer's position does not outlive a sequence).
            x, y = stop_key
            pressed = time.monotonic() + 0.05  # the move takes 50 ms
            self.pointer(("move", x, y), ("down",), ("up",))
            return pressed

        def link_back(link, dropped):
            return bool(link["connected"])

        def set_up_under_way(link, dropped):
            # The app enables the control point's indications in its set-up, before the Reset.
            return "2ad9" in [str(uuid) for uuid in link["notifying"]]

        def link_up(link, dropped):
            # The connect has completed: the app may write from now on.
            return float(link["link_up_at"]) > dropped

        # (name, stop, the moment it waits for, s after it, s the treadmill is out of reach)
        cases = [("TMC_Stop", self.tmc_stop, link_back, 0, 0), ("the API's 0", api_stop, link_back, 0, 0),
                 ("the panel's STOP", panel_stop, link_back, 0, 0),
                 ("TMC_Stop", self.tmc_stop, set_up_under_way, 0, 0)]
        cases += [("TMC_Stop", self.tmc_stop, link_up, after, 2.0) for after in (0, 0.1, 0.3, 0.5)]
        for name, stop, moment, after, outage in cases:
            with self.subTest(name, moment=moment.__name__, after=after, outage=outage):
                self.wait_connected()
                self.walk_at(3)
                stop_key = self.deep_centre("[data-id=TREADMILL_STOP]")
                count = int(self.bluez.peripheral("ftms")["connect_count"])
                dropped = time.monotonic()
                if outage:
                    self.bluez.control.SetAdvertising("ftms", False)
                    self.addCleanup(self.bluez.control.SetAdvertising, "ftms", True)
                # The belt runs on without its link.
                self.bluez.control.DropLink("ftms")
                if outage:
                    time.sleep(outage)
                    self.bluez.control.SetAdvertising("ftms", True)
                deadline = time.monotonic() + 15
                while time.monotonic() < deadline:
                    link = self.bluez.peripheral("ftms")
                    if link["connected"] and int(link["connect_count"]) > count and moment(link, dropped):
                        break
                    time.sleep(0.003)
                self.assertLess(time.monotonic(), deadline, "the app brings the link up again")
                up = float(self.bluez.peripheral("ftms")["link_up_at"])
                sleep_until(up + after)
                stopped = stop()
                self.wait_connected()
                wait_until(lambda: not self.bluez.belt("ftms")["running"], 5, "the belt to stand")
                # The request's own stop and its answer, not those of a stop the app wrote before it.
                own = self.first_write(stopped, STOP, 2)
                accepted = wait_until(lambda: [float(at) - stopped for data, at
                                               in self.bluez.control.GetNotifications("ftms", "2ad9")
                                               if float(at) > own and bytes(data).hex(" ") == STOP_ACCEPTED], 2,
                                      "the stop's answer")
                writes = [(round(at - stopped, 3), text) for at, text in self.control_writes(dropped)]
                print(f"\n{name} {after} s once {moment.__name__.replace('_', ' ')} ({outage} s out of reach"
                      + (f", the stop {stopped - up:.3f} s after the connect completed" if moment is link_up else "")
                      + f"): accepted {round(accepted[0], 3) if accepted else None} s after it; written since, in s"
                      f" from it: {writes}")
                stops = [at for at, text in writes if text == STOP and at > 0]
                self.assertLessEqual(stops[0], 0.3, "the stop within 0.3 s of the request")
                if moment is link_up:
                    self.assertLessEqual(accepted[0], 0.3, "the stop accepted within 0.3 s of the request")
                resets = [at for at, text in writes if text == RESET and at > 0]
                self.assertTrue(not resets or resets[0] > stops[0], "the stop ahead of a Reset after it")
                self.assertNotIn(START, [text for _, text in writes], "no start")
                self.assertEqual(self.service_value(f"{STATE}.targetSpeed"), 0)

    def test_2_a_treadmill_that_reports_every_3_3_s_and_confirms_each_speed_keeps_its_link_while_walking(self):
        # Each speed it takes brings a report at once: a burst of them says nothing of its interval.
        # It reports every 3.3 s while standing too, as a treadmill does, and the app sees one such
        # gap before the walk: a report of the link (which may have just come back), then the next.
        shown = time.monotonic()
        wait_until(lambda: self.reports(shown), 5, "a report")
        configured = time.monotonic()
        self.configure(data_interval_ms=3300, data_on_speed=True)
        wait_until(lambda: self.reports(configured), 5, "a report 3.3 s after the one before")
        self.walk_at(3)
        for run in range(5):
            with self.subTest(run=run):
                said = self.log_text().count(FTMS_SILENT)
                began = time.monotonic()
                at_20_hz(40, lambda i: self.send(SPEED_PARAMETER, "f", FRACTIONS[i % len(FRACTIONS)]), lambda: None)
                ended = time.monotonic()
                speeds = [speed_of(text) for text in self.written(began) if speed_of(text) is not None]
                sleep_until(ended + 20)
                reports = self.reports(began)
                gaps = [round(b - a, 2) for (a, _), (b, _) in zip(reports, reports[1:])]
                print(f"\nthe avatar's Speed at 20 Hz for {ended - began:.1f} s: {len(speeds)} speeds written,"
                      f" {len(reports)} reports since, gaps {gaps}")
                self.assertGreaterEqual(len(speeds), 10, "a burst of speeds written")
                self.assertNotIn(STOP, self.written(began), "no stop")
                self.assertTrue(self.link_kept(began), "the link kept")
                self.assertEqual(self.log_text().count(FTMS_SILENT), said, "no silence Warn line")
                self.assertTrue(self.bluez.belt("ftms")["running"])
                self.assertGreater(self.service_value(f"{STATE}.targetSpeed"), 0)

    def test_3_a_start_that_counts_down_4_s_without_data_runs_on(self):
        said = (self.log_text().count(FTMS_SILENT), self.log_text().count(NO_START))
        self.configure(start_ramp_ms=4000, data_only_moving=True)
        pressed = self.tmc_start()
        start = self.first_write(pressed, START, 5)
        moved = wait_until(lambda: [at for at, speed in self.reports(start) if speed > 0], 8,
                           "a report of the belt moving")[0]
        self.wait_for_value(f"{STATE}.currentSpeed", lambda v: v == 2, 3, "the page to see the belt at 2 km/h")
        time.sleep(max(0.0, start + 12 - time.monotonic()))
        print(f"\nSTART on a 4 s countdown without data: the 07 {start - pressed:.3f} s after it, the first report"
              f" {moved - start:.2f} s after the 07; written in the 12 s after it {self.written(start)}")
        self.assertNotIn(STOP, self.written(start), "no stop")
        self.assertTrue(self.link_kept(start), "the link kept")
        self.assertTrue(self.bluez.belt("ftms")["running"])
        self.assertEqual(self.service_value(f"{STATE}.targetSpeed"), 2)
        self.assertEqual((self.log_text().count(FTMS_SILENT), self.log_text().count(NO_START)), said,
                         "no silence and no \"did not start\" line")

    def test_4_a_treadmill_that_falls_silent_once_stopped_keeps_its_link(self):
        self.configure(data_only_moving=True, slowdown_kmh_per_s=0.0)
        for spin_down in (0.0, 1.0):
            with self.subTest(slowdown_kmh_per_s=spin_down):
                self.bluez.control.Configure("ftms", {"slowdown_kmh_per_s": spin_down})
                said = self.log_text().count(FTMS_SILENT)
                self.walk_at(3)
                stopped = time.monotonic()
                self.service_value("root.treadmill.requestStop()")
                self.first_write(stopped, STOP, 1)
                wait_until(lambda: not self.bluez.belt("ftms")["running"], 10, "the belt to stand")
                last = max([stopped] + [at for at, _ in self.reports(stopped)])
                # Past the longest silence the watch may allow, from the last report on.
                time.sleep(max(0.0, stopped + 12 - time.monotonic(), last + 10.5 - time.monotonic()))
                print(f"\nthe app's stop, spinning down at {spin_down} km/h/s: reports after it"
                      f" {[(round(at - stopped, 2), speed) for at, speed in self.reports(stopped)]},"
                      f" then none for {time.monotonic() - last:.1f} s")
                self.assertTrue(self.link_kept(stopped), "the link kept")
                self.assertEqual(self.log_text().count(FTMS_SILENT), said, "no silence Warn line")
                self.assertEqual(self.service_value("root.ftms.connected.value"), "CONNECTED")

    def test_5_a_belt_that_comes_down_slowly_from_above_a_lowered_limit_is_stopped_within_its_bound(self):
        self.addCleanup(self.service_value, "root.treadmill.requestLimit(6)")
        said = self.log_text().count(ABOVE_LIMIT)
        self.walk_at(6)
        self.configure(slowdown_kmh_per_s=0.04)
        lowered = time.monotonic()
        answer = api_command(API_PORT, "SetSpeedLimit", "2")
        self.assertEqual(answer["userSpeedLimit"], 2)
        held = self.first_write(lowered, AT_LIMIT, 2)
        # The speed the belt ran at when the limit was written: its last report by then.
        ran_at = [speed for at, speed in self.reports(lowered - 3) if at < held][-1]
        bound = 3 + 2 * (ran_at - 2)
        stop_at = self.first_write(held, STOP, bound + 3)
        belt_then = self.bluez.belt("ftms")["speed"]
        # The belt would spin down from there for minutes: it stands now.
        self.bluez.control.Configure("ftms", {"slowdown_kmh_per_s": 0.0})
        wait_until(lambda: self.log_text().count(ABOVE_LIMIT) > said, 3, "the Warn line")
        time.sleep(1)
        print(f"\nthe limit lowered to 2 with the belt at 6: {AT_LIMIT} {held - lowered:.3f} s later, the last report"
              f" at {ran_at} km/h by then, 08 01 {stop_at - held:.2f} s after the {AT_LIMIT} (bound {bound:.2f} s),"
              f" the belt at {belt_then:.2f} km/h then")
        self.assertLessEqual(held - lowered, 0.5, "the limit written at once")
        self.assertLessEqual(stop_at - held, bound + 0.5, "the belt stopped within its bound")
        self.assertEqual(self.log_text().count(ABOVE_LIMIT), said + 1, "one Warn line")
        self.assertRegex(self.log_text(), KEPT_ABOVE)
        self.assertEqual(self.service_value(f"{STATE}.targetSpeed"), 0)

    def test_6_a_treadmill_silent_5_s_into_a_walk_that_began_with_a_countdown_without_data_is_stopped_in_time(self):
        # It reports every second until the start, then counts down 4 s without data: that pause is
        # no report interval, only the walk's 1 s reports are.
        self.configure(start_ramp_ms=4000, data_silent=False)
        said = self.log_text().count(FTMS_SILENT)
        self.configure(data_only_moving=True)
        start = self.first_write(self.tmc_start(), START, 5)
        moved = wait_until(lambda: [at for at, speed in self.reports(start) if speed > 0], 8,
                           "a report of the belt moving")[0]
        sleep_until(moved + 5)
        self.bluez.control.Configure("ftms", {"data_silent": True})
        silent = time.monotonic()
        last = max(at for at, _ in self.reports(start))
        stop_at = self.first_write(silent, STOP, 12)
        self.bluez.control.Configure("ftms", {"data_silent": False})
        wait_until(lambda: self.log_text().count(FTMS_SILENT) > said, 5, "the silence Warn line")
        print(f"\nsilent 5 s into a walk after a 4 s countdown without data: 08 01 {stop_at - last:.2f} s after"
              f" the last report")
        self.assertLessEqual(stop_at - last, 3.5, "the stop within 3.5 s of the last report")
        self.wait_connected()

    def test_7_start_during_the_spin_down_of_a_stop_at_the_console_runs_the_belt_on(self):
        # 3 km/h spins down for 3 s; the console tells of its stop by nothing but the falling speed,
        # and START comes once the reports have shown it.
        self.configure(slowdown_kmh_per_s=1.0)
        # Past the target the app writes again 1 s after its start.
        sleep_until(self.walk_at(3) + 1.5)
        console = time.monotonic()
        self.bluez.control.StopAtTreadmill("")
        shown = self.slowing_shown(console, 3, 4)
        sleep_until(shown + 0.1)
        pressed = self.tmc_start()
        sleep_until(console + 4)
        running = self.bluez.belt("ftms")
        sleep_until(pressed + 5)
        later = self.bluez.belt("ftms")
        print(f"\nSTART {pressed - console:.2f} s into the spin-down of a console stop, once the reports showed it:"
              f" reports since {[(round(at - console, 2), speed) for at, speed in self.reports(console)]};"
              f" written since {[(round(at - console, 2), text) for at, text in self.control_writes(console)]};"
              f" the belt {running['speed']:.2f} km/h 4 s after the stop, {later['speed']:.2f} km/h 5 s after START")
        self.assertTrue(running["running"] and not running["stopping"] and running["speed"] > 0,
                        "the belt runs once the spin-down would have ended")
        self.assertTrue(later["running"] and later["speed"] > 0, "the belt still runs 5 s after START")
        self.assertGreater(self.service_value(f"{STATE}.targetSpeed"), 0)


class FastFtmsLimitTest(FieldFtmsCase):
    """A treadmill reaching 10 km/h, and no stored limit: the limit is the treadmill's 10 km/h."""
    data_files = {"app_settings.dat": json.dumps({"driver": "FTMS", "wsApi_enabled": True,
                                                  "wsApi_port": FAST_API_PORT})}

    @classmethod
    def session_env(cls):
        env = super().session_env()
        cls.bluez.control.SetValue("ftms", "2ad4", dbus.ByteArray(struct.pack("<HHH", 50, 1000, 10)))
        return env

    def wait_connected(self):
        self.wait_for_value("root.ftms.connected.value", lambda v: v == "CONNECTED", 20, "the FTMS connection")
        self.wait_for_value(f"{STATE}.deviceSpeedRange.max", lambda v: v == 10, 10, "the speed range")

    def setUp(self):
        super().setUp()
        self.wait_for_value("root.wsApi.status.value", lambda v: v == "Started", 20, "the API")
        self.addCleanup(self.service_value, "root.treadmill.requestLimit(10)")

    def limit(self, kmh):
        """SetSpeedLimit through the API; answers when it was asked."""
        asked = time.monotonic()
        self.assertEqual(api_command(FAST_API_PORT, "SetSpeedLimit", str(kmh))["userSpeedLimit"], kmh)
        return asked

    def test_1_a_later_lower_limit_never_moves_the_stop_of_a_belt_above_the_first_later(self):
        said = self.log_text().count(ABOVE_LIMIT)
        self.walk_at(8)
        # 0.1 km/h every 2.5 s: still above 5 km/h when the first limit's 9 s are up.
        self.configure(slowdown_kmh_per_s=0.04)
        first = self.first_write(self.limit(5), "02 f4 01", 2)
        sleep_until(first + 8)
        self.limit(2)
        stop_at = self.stop_written(first, 12)
        print(f"\nthe limit 5 with the belt at 8, then 2 at +8 s: 08 01 {stop_at - first:.2f} s after the first limit's"
              f" write (bound 9 s); written {[(round(at - first, 2), text) for at, text in self.control_writes(first)]}")
        self.assertLessEqual(stop_at - first, 9 + 1.0, "the belt stopped within the first limit's bound")
        wait_until(lambda: self.log_text().count(ABOVE_LIMIT) > said, 3, "the Warn line")
        time.sleep(1)
        self.assertEqual(self.log_text().count(ABOVE_LIMIT), said + 1, "one Warn line")
        self.assertEqual(self.service_value(f"{STATE}.targetSpeed"), 0)

    def test_2_a_limit_lowered_step_by_step_under_a_belt_that_ignores_speeds_stops_it_within_the_first_bound(self):
        said = self.log_text().count(ABOVE_LIMIT)
        self.walk_at(8)
        # It answers every speed as taken and holds its own 8 km/h.
        self.configure(refuse_speed="ignore")
        first = self.first_write(self.limit(7.5), "02 ee 02", 2)
        limit = 7.5
        while STOP not in self.written(first) and limit > 7.0:
            next_step = first + 2.5 * round((7.5 - limit) * 10 + 1)
            while STOP not in self.written(first) and time.monotonic() < next_step:
                time.sleep(0.05)
            if STOP not in self.written(first):
                limit = round(limit - 0.1, 1)
                self.limit(limit)
        stop_at = self.stop_written(first, 1)
        print(f"\nthe limit lowered by 0.1 every 2.5 s from 7.5 under a belt at 8 that ignores speeds: 08 01"
              f" {stop_at - first:.2f} s after the first limit's write (bound 4 s), the limit {limit} by then")
        self.assertLessEqual(stop_at - first, 4 + 0.5, "the belt stopped within the first limit's bound")
        wait_until(lambda: self.log_text().count(ABOVE_LIMIT) > said, 3, "the Warn line")
        self.assertEqual(self.service_value(f"{STATE}.targetSpeed"), 0)

    def test_3_a_stale_report_within_the_limit_now_and_then_does_not_end_the_hold_on_a_belt_that_ignores_speeds(self):
        def stale_report():
            """The last Treadmill Data again, but showing 4.8 km/h: one late report from the belt's past."""
            data = bytearray(self.bluez.control.GetNotifications("ftms", "2acd")[-1][0])
            data[2:4] = struct.pack("<H", 480)
            self.assertTrue(self.bluez.control.Notify("ftms", "2acd", dbus.ByteArray(bytes(data))))
            return time.monotonic()

        # (s from the limit to the first stale report, s between them)
        for first, every in ((1.0, 4.0), (3.0, 5.5), (4.0, 7.0)):
            with self.subTest(first=first, every=every):
                said = self.log_text().count(ABOVE_LIMIT)
                self.bluez.control.Configure("ftms", {"refuse_speed": ""})
                self.walk_at(8)
                # It answers every speed as taken and holds its own 8 km/h.
                self.configure(refuse_speed="ignore")
                # The limit just before a report, so that the first report above it comes with it.
                began = time.monotonic()
                sleep_until(wait_until(lambda: [at for at, _ in self.reports(began)], 3, "a report")[0] + 0.85)
                asked = self.limit(5)
                self.first_write(asked, "02 f4 01", 2)
                stale, due = [], asked + first
                while STOP not in self.written(asked) and time.monotonic() < asked + 12:
                    if time.monotonic() >= due:
                        stale.append(stale_report())
                        due += every
                    time.sleep(0.02)
                stop_at = self.stop_written(asked, 1)
                target = self.service_value(f"{STATE}.targetSpeed")
                self.limit(10)
                breach = [at for at, speed in self.reports(asked) if speed > 5.4][0]
                print(f"\nthe limit 5 under a belt at 8 that ignores speeds, a stale 4.8 km/h report at"
                      f" {[round(at - asked, 2) for at in stale]} s: 08 01 {stop_at - asked:.2f} s after the limit,"
                      f" {stop_at - breach:.2f} s after the first report above it (bound 9 s); reports"
                      f" {[(round(at - asked, 2), speed) for at, speed in self.reports(asked)]}")
                self.assertLessEqual(stop_at - asked, 9.5, "the belt stopped within its bound")
                wait_until(lambda: self.log_text().count(ABOVE_LIMIT) > said, 3, "the Warn line")
                self.assertEqual(target, 0)


if __name__ == "__main__":
    unittest.main()
