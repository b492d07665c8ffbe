"""FTMS treadmills as they are in the field, in the real window against the fake BlueZ's FTMS
treadmill (0.5 to 6.0 km/h, answering each write 50 ms late): a stop asked while a returning link
is still being set up is written within 0.3 s, ahead of the set-up's Reset; the silence watch
takes only a silent treadmill for lost, not one that reports every 3.3 s, counts down 4 s in
silence before its belt moves, or falls silent once the app has stopped it; and a belt that comes
down slowly from above a lowered limit is stopped within its bound, with one Warn line."""
import json
import re
import time
import unittest

from harness import free_port, wait_until
from test_belt_guard import START, STATE, STOP, OscSending, api_command
from test_belt_limit import ABOVE_LIMIT, AT_LIMIT, reported_speed
from test_belt_requests import FtmsRequestCase
from test_late_answers import LateFtms

API_PORT = free_port()
RESET = "01"
FTMS_SILENT = "The FTMS treadmill sent no data for"
NO_START = "did not start within 10 s"
KEPT_ABOVE = re.compile(r"\[WARN\] FTMS Treadmill Driver: The treadmill kept its belt at [\d.]+ km/h, above the"
                        r" limit of 2 km/h, [\d.]+ s after it was sent 2 km/h; belt stopped$", re.MULTILINE)


class FieldFtmsTest(LateFtms, OscSending, FtmsRequestCase):
    """Limit 6 km/h, the treadmill's maximum; the WebSocket API on."""
    data_files = {"app_settings.dat": json.dumps({"driver": "FTMS", "treadmill_default_userSpeedLimit": 6,
                                                  "wsApi_enabled": True, "wsApi_port": API_PORT})}

    def setUp(self):
        self.wait_for_view()
        self.start_osc()
        self.wait_connected()
        self.wait_standing()
        self.addCleanup(self.stop_belt)

    def configure(self, **options):
        """Sets fake options for this test; the defaults come back at its end."""
        defaults = {"data_interval_ms": 1000, "data_only_moving": False, "start_ramp_ms": 0,
                    "slowdown_kmh_per_s": 0.0}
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

    def tmc_start(self):
        pressed = self.press("/avatar/parameters/TMC_Start")
        self.release("/avatar/parameters/TMC_Start")
        return pressed

    def test_1_a_stop_while_the_returning_link_is_set_up_is_written_at_once_ahead_of_the_reset(self):
        def tmc_stop():
            stopped = self.press("/avatar/parameters/TMC_Stop")
            self.release("/avatar/parameters/TMC_Stop")
            return stopped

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

        def link_back(link):
            return bool(link["connected"])

        def set_up_under_way(link):
            # The app enables the control point's indications in its set-up, before the Reset.
            return "2ad9" in [str(uuid) for uuid in link["notifying"]]

        cases = [("TMC_Stop", tmc_stop, link_back), ("the API's 0", api_stop, link_back),
                 ("the panel's STOP", panel_stop, link_back), ("TMC_Stop", tmc_stop, set_up_under_way)]
        for name, stop, moment in cases:
            with self.subTest(name, moment=moment.__name__):
                self.wait_connected()
                self.walk_at(3)
                stop_key = self.deep_centre("[data-id=TREADMILL_STOP]")
                count = int(self.bluez.peripheral("ftms")["connect_count"])
                dropped = time.monotonic()
                self.bluez.control.DropLink("ftms")
                deadline = dropped + 15
                while time.monotonic() < deadline:
                    link = self.bluez.peripheral("ftms")
                    if link["connected"] and int(link["connect_count"]) > count and moment(link):
                        break
                    time.sleep(0.003)
                up = time.monotonic()
                self.assertLess(up, deadline, "the app brings the link up again")
                stopped = stop()
                self.wait_connected()
                wait_until(lambda: not self.bluez.belt("ftms")["running"], 5, "the belt to stand")
                writes = [(round(at - stopped, 3), text) for at, text in self.control_writes(dropped)]
                print(f"\n{name} once {moment.__name__.replace('_', ' ')}:"
                      f" written since, in s from the stop: {writes}")
                stops = [at for at, text in writes if text == STOP]
                self.assertTrue(stops, "a stop written for the request")
                self.assertLessEqual(stops[0], 0.3, "the stop within 0.3 s of the request")
                resets = [at for at, text in writes if text == RESET]
                self.assertTrue(not resets or resets[0] > stops[0], "the stop ahead of the set-up's Reset")
                self.assertNotIn(START, [text for _, text in writes], "no start")
                self.assertEqual(self.service_value(f"{STATE}.targetSpeed"), 0)

    def test_2_a_treadmill_that_reports_every_3_3_s_keeps_its_link_while_walking(self):
        said = self.log_text().count(FTMS_SILENT)
        self.configure(data_interval_ms=3300)
        start = self.walk_at(3)
        time.sleep(max(0.0, start + 15 - time.monotonic()))
        gaps = [round(b - a, 2) for (a, _), (b, _) in zip(self.reports(start), self.reports(start)[1:])]
        print(f"\nreports every 3.3 s: gaps {gaps} in the 15 s after the 07, written {self.written(start)}")
        self.assertNotIn(STOP, self.written(start), "no stop")
        self.assertTrue(self.link_kept(start), "the link kept")
        self.assertEqual(self.log_text().count(FTMS_SILENT), said, "no silence Warn line")
        self.assertTrue(self.bluez.belt("ftms")["running"])
        self.assertEqual(self.service_value(f"{STATE}.targetSpeed"), 3)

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


if __name__ == "__main__":
    unittest.main()
