"""An FTMS treadmill that keeps to every rule of its control point, in the real window against the
fake BlueZ's FTMS treadmill (0.5 to 6.0 km/h): it refuses a control-point write while a procedure
is in progress (ATT error 0xFE), while its indications are off (0xFD), and without control (05).
On it the app links, starts and walks with answers 100-300 ms late; a stop asked while a speed
waits for its answer is accepted within 0.3 s plus the stop's own answer delay; a stop 0-0.5 s
after the link returns from a 2 s outage is accepted within 0.3 s (answers 50 ms late); a stop
after control was lost without a status, with Request Control refused twice or three times, is
accepted within 0.3 s plus the delays of the answers on the way; a stop 0.05 s after the link
comes up, while the write that turns the indications on is answered 2 s late or never, goes
without them (accepted within 0.3 s by a treadmill that takes it so, within 0.2 s of that write's
answer by one that does not); and after the treadmill ended its indications mid-session, START
starts the belt within 1.5 s. Each test prints what it measured."""
import json
import time
import unittest

from harness import wait_until
from test_belt_guard import STOP
from test_belt_requests import speed_of
from test_ftms_field import RESET, STOP_ACCEPTED, FieldFtmsCase
from test_pad_field import sleep_until

REQUEST_CONTROL = "00"
# Options this file changes, and what each test leaves them at.
DEFAULTS = {"write_delay_ms": 50, "write_delay_max_ms": 0, "require_indications": True, "indications_delay_ms": 0,
            "indications_unanswered": False, "procedure_in_progress_refusal": True}
RANDOM_ANSWERS = {"write_delay_ms": 100, "write_delay_max_ms": 300}


class StrictFtms:
    """From the app's first connect on, the treadmill refuses a control-point write while a
    procedure is in progress."""

    @classmethod
    def session_env(cls):
        env = super().session_env()
        cls.bluez.control.Configure("ftms", {"procedure_in_progress_refusal": True})
        return env


class StrictControlPointTest(StrictFtms, FieldFtmsCase):
    """Limit 6 km/h; answers 50 ms late unless a test says otherwise."""
    data_files = {"app_settings.dat": json.dumps({"driver": "FTMS", "treadmill_default_userSpeedLimit": 6})}

    def strict(self, **options):
        """Sets fake options until the end of the test."""
        self.bluez.control.Configure("ftms", options)
        self.addCleanup(self.bluez.control.Configure, "ftms", {name: DEFAULTS[name] for name in options})

    def tmc_stop(self):
        stopped = self.press("/avatar/parameters/TMC_Stop")
        self.release("/avatar/parameters/TMC_Stop")
        return stopped

    def answers(self, since):
        """(CLOCK_MONOTONIC seconds, hex text) of each control-point answer sent after `since`."""
        return [(float(at), bytes(data).hex(" ")) for data, at in self.bluez.control.GetNotifications("ftms", "2ad9")
                if float(at) > since]

    def all_writes(self, since):
        """(CLOCK_MONOTONIC seconds, hex text) of each control-point write after `since`, Request
        Control included."""
        return [(at, bytes(data).hex(" ")) for data, at in self.bluez.writes("ftms", "2ad9") if at > since]

    def first_answer(self, since, text, timeout):
        return wait_until(lambda: [at for at, answer in self.answers(since) if answer == text], timeout,
                          f"the answer {text}")[0]

    def link_back(self, count, dropped):
        """CLOCK_MONOTONIC seconds at which the app's reconnect completed (the first moment it can
        write), once it has."""
        def back():
            link = self.bluez.peripheral("ftms")
            up = float(link["link_up_at"])
            return up if link["connected"] and int(link["connect_count"]) > count and up > dropped else None
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            up = back()
            if up:
                return up
            time.sleep(0.003)
        self.fail("the app brings the link up again")

    def wait_quiet(self):
        """Until the last control-point write is answered and half a second old: what the page
        writes after a start or a connect has gone out."""
        def quiet():
            writes = self.all_writes(0)
            return not writes or (self.answers(writes[-1][0]) and time.monotonic() - writes[-1][0] > 0.5)
        wait_until(quiet, 5, "the writes to end")

    def refusals_logged(self):
        return self.log_text().count("while a procedure was in progress; writing it again")

    def test_1_it_walks_and_a_stop_while_a_speed_waits_for_its_answer_goes_once_that_is_answered(self):
        self.strict(**RANDOM_ANSWERS)
        for run, target in enumerate((4, 2, 5, 2.5, 4)):
            with self.subTest(run=run):
                if not self.bluez.belt("ftms")["running"]:
                    self.walk_at(3)
                refused = self.refusals_logged()
                asked = time.monotonic()
                self.service_value(f"root.treadmill.requestTarget({target})")
                speed_at = wait_until(lambda: [at for at, text in self.control_writes(asked)
                                               if speed_of(text) == target], 5, f"the speed {target}")[0]
                sleep_until(speed_at + 0.06)
                stopped = self.tmc_stop()
                own = self.first_write(stopped, STOP, 3)
                accepted = self.first_answer(own, STOP_ACCEPTED, 3)
                speed_answered = self.first_answer(speed_at, "80 02 01", 3)
                wait_until(lambda: not self.bluez.belt("ftms")["running"], 5, "the belt to stand")
                delay = accepted - own
                print(f"\n{target} km/h written, TMC_Stop {stopped - speed_at:.3f} s after it; the speed answered"
                      f" {speed_answered - stopped:.3f} s after TMC_Stop, the stop written {own - stopped:.3f} s and"
                      f" accepted {accepted - stopped:.3f} s after it (its answer {delay:.3f} s late);"
                      f" {self.refusals_logged() - refused} refusal(s) as overlapping")
                self.assertLess(stopped, speed_answered, "the stop asked while the speed waited for its answer")
                self.assertLessEqual(accepted - stopped, 0.3 + delay, "accepted within 0.3 s plus its answer's delay")

    def test_2_a_stop_0_to_0_5_s_after_the_link_returns_from_a_2_s_outage_is_accepted_within_0_3_s(self):
        for after in (0, 0.1, 0.3, 0.5):
            with self.subTest(after=after):
                self.wait_connected()
                self.walk_at(3)
                count = int(self.bluez.peripheral("ftms")["connect_count"])
                dropped = time.monotonic()
                self.bluez.control.SetAdvertising("ftms", False)
                self.addCleanup(self.bluez.control.SetAdvertising, "ftms", True)
                # The belt runs on without its link.
                self.bluez.control.DropLink("ftms")
                time.sleep(2.0)
                self.bluez.control.SetAdvertising("ftms", True)
                up = self.link_back(count, dropped)
                sleep_until(up + after)
                stopped = self.tmc_stop()
                self.wait_connected()
                wait_until(lambda: not self.bluez.belt("ftms")["running"], 5, "the belt to stand")
                own = self.first_write(stopped, STOP, 2)
                accepted = self.first_answer(own, STOP_ACCEPTED, 2)
                writes = [(round(at - stopped, 3), text) for at, text in self.all_writes(dropped)]
                print(f"\nTMC_Stop {stopped - up:.3f} s after the link came back: accepted {accepted - stopped:.3f} s"
                      f" after it; written since, in s from it: {writes}")
                self.assertLessEqual(accepted - stopped, 0.3, "the stop accepted within 0.3 s of the request")
                resets = [at for at, text in writes if text == RESET and at > 0]
                self.assertTrue(not resets or resets[0] > own - stopped, "the stop ahead of a Reset after it")

    def test_3_a_stop_after_control_was_lost_without_a_status_is_mended_after_every_refusal(self):
        self.strict(**RANDOM_ANSWERS)
        for refusals in (2, 3):
            with self.subTest(refusals=refusals):
                if not self.bluez.belt("ftms")["running"]:
                    self.walk_at(3)
                # Each delay on the stop's way is one of its own answers, and no speed the page writes
                # after a start meets the lost control first.
                self.wait_quiet()
                self.bluez.control.LoseControl()
                self.bluez.control.RefuseControlRequests(refusals)
                stopped = self.tmc_stop()
                accepted = self.first_answer(stopped, STOP_ACCEPTED, 5)
                wait_until(lambda: not self.bluez.belt("ftms")["running"], 5, "the belt to stand")
                writes = [(at, text) for at, text in self.all_writes(stopped) if at < accepted]
                answers = self.answers(stopped)
                # Each write with the first answer to its op code after it.
                answered = [(at, text, next((a, answer) for a, answer in answers if a > at and answer[3:5] == text[:2]))
                            for at, text in writes]
                delays = sum(answer - at for at, _, (answer, _) in answered)
                steps = " ".join(f"{text}({answer[-2:]})" for _, text, (_, answer) in answered)
                print(f"\ncontrol lost, Request Control refused {refusals} times: {steps}; accepted"
                      f" {accepted - stopped:.3f} s after TMC_Stop, the answers {delays:.3f} s late in all")
                self.assertEqual([text for _, text in writes],
                                 [STOP] + [REQUEST_CONTROL] * (refusals + 1) + [STOP], "mended after every refusal")
                self.assertLessEqual(accepted - stopped, 0.3 + delays, "accepted within 0.3 s plus the answers' delays")

    def test_4_a_stop_0_05_s_after_the_link_comes_up_does_not_wait_for_the_indications(self):
        # A treadmill that takes writes without the indications takes overlapping ones too.
        lax = {"require_indications": False, "procedure_in_progress_refusal": False}
        cases = [("answered never, a treadmill that takes writes without them", {**lax, "indications_unanswered": True}),
                 ("answered 2 s late, a treadmill that takes writes without them", {**lax, "indications_delay_ms": 2000}),
                 ("answered 2 s late, a treadmill that keeps to the standard", {"indications_delay_ms": 2000})]
        for name, options in cases:
            with self.subTest(name):
                self.wait_connected()
                self.walk_at(3)
                self.strict(**options)
                count = int(self.bluez.peripheral("ftms")["connect_count"])
                dropped = time.monotonic()
                self.bluez.control.DropLink("ftms")
                up = self.link_back(count, dropped)
                sleep_until(up + 0.05)
                stopped = self.tmc_stop()
                own = self.first_write(stopped, STOP, 5)
                wait_until(lambda: not self.bluez.belt("ftms")["running"], 5, "the belt to stand")
                if options.get("require_indications", True):
                    accepted = self.first_answer(own, STOP_ACCEPTED, 2)
                    on = float(self.bluez.peripheral("ftms")["notify_started_at"]["2ad9"])
                    print(f"\nthe indications {name}: TMC_Stop {stopped - up:.3f} s after the link came up, the"
                          f" indications on {on - stopped:.3f} s after it, the stop accepted {accepted - on:.3f} s"
                          " after that")
                    self.assertGreater(on, up, "the indications of this link")
                    self.assertLessEqual(accepted - on, 0.2, "accepted within 0.2 s of the indications' answer")
                else:
                    # Carried out as it arrives: the belt stands at once.
                    print(f"\nthe indications {name}: TMC_Stop {stopped - up:.3f} s after the link came up, the stop"
                          f" accepted {own - stopped:.3f} s after it")
                    self.assertLessEqual(own - stopped, 0.3, "accepted within 0.3 s")
                # The next case on a link of its own, with the indications on: the app would wait for
                # this link's turn-on, which may never be answered.
                self.wait_connected()
                self.bluez.control.Configure("ftms", {key: DEFAULTS[key] for key in options})
                count, dropped = int(self.bluez.peripheral("ftms")["connect_count"]), time.monotonic()
                self.bluez.control.DropLink("ftms")
                self.link_back(count, dropped)
                # The set-up is over once its Reset is answered.
                self.first_answer(dropped, "80 01 01", 5)
                self.wait_connected()

    def test_5_after_the_treadmill_ended_its_indications_start_starts_the_belt_within_1_5_s(self):
        self.wait_standing()
        self.wait_quiet()
        self.bluez.control.EndNotifySessions("ftms", "2ad9")
        pressed = self.tmc_start()
        started = wait_until(lambda: [float(at) for at, _ in self.bluez.control.GetStarts() if float(at) > pressed],
                             5, "the belt to start")[0]
        written = [text for _, text in self.all_writes(pressed)]
        print(f"\nTMC_Start after the indications ended: the belt started {started - pressed:.3f} s after it;"
              f" written since: {written}")
        self.assertLessEqual(started - pressed, 1.5, "the belt started within 1.5 s")


if __name__ == "__main__":
    unittest.main()
