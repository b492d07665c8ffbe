"""The treadmill services and drivers in the real window, against the fake BlueZ's FTMS treadmill
and WalkingPad, and the simulated treadmill."""
import time
import unittest

from harness import FakeBluezTestCase, ShellTestCase, wait_until

STATE = "root.treadmill.state"


def frames(writes, since=0.0):
    """The writes after `since`, as (hex text, time)."""
    return [(bytes(data).hex(" "), at) for data, at in writes if at > since]


class FtmsDriverTest(FakeBluezTestCase):
    data_files = {"app_settings.dat": '{"driver":"FTMS"}'}

    def test_connects_walks_honours_the_safety_key_and_reconnects(self):
        self.wait_for_view()
        # Connected by itself, within 5 s of the page's start.
        self.wait_for_value("root.ftms.connected.value", lambda v: v == "CONNECTED", 20, "the FTMS connection")
        self.assertLess(self.service_value("performance.now()"), 5000 + 1000,
                        "connected (and seen by polling) within 5 s of the page's start")
        self.wait_for_value(f"{STATE}.deviceSpeedRange.max", lambda v: v == 6, 10, "the speed range")

        with self.subTest("walking at 3.5"):
            self.service_value("root.treadmill.requestTarget(3.5)")
            wait_until(lambda: abs(self.bluez.belt("ftms")["speed"] - 3.5) < 1e-9, 10, "the belt at 3.5")
            state = self.wait_for_value(STATE, lambda s: s["currentSpeed"] == 3.5 and s["running"], 10, "state 3.5")
            self.assertTrue(state["connected"])

        with self.subTest("the safety key"):
            pulled = time.monotonic()
            self.assertTrue(self.bluez.notify("ftms", "2ada", [0x03]))
            self.wait_for_value(f"{STATE}.targetSpeed", lambda v: v == 0, 5, "the target at 0")
            wait_until(lambda: any(d == "08 01" for d, _ in frames(self.bluez.writes("ftms", "2ad9"), pulled)), 5, "a stop")
            time.sleep(max(0.0, pulled + 3 - time.monotonic()))
            after = [d for d, _ in frames(self.bluez.writes("ftms", "2ad9"), pulled)]
            self.assertNotIn("07", after)
            self.assertFalse(self.bluez.belt("ftms")["running"])

        with self.subTest("a lost link"):
            self.service_value("root.treadmill.requestTarget(3)")
            self.wait_for_value(STATE, lambda s: s["currentSpeed"] == 3, 15, "walking again")
            self.bluez.control.DropLink("ftms")
            self.wait_for_value(STATE, lambda s: s["currentSpeed"] == 0 and not s["connected"], 5, "the stopped avatar")
            self.wait_for_value("root.ftms.connected.value", lambda v: v == "CONNECTED", 15, "the reconnection")


class WalkingPadThenSwitchTest(FakeBluezTestCase):
    data_files = {"app_settings.dat": '{"driver":"WALKINGPAD"}'}

    def test_walks_at_3_then_lets_go_before_the_ftms_driver_starts(self):
        self.wait_for_view()
        self.wait_for_value("root.walkingPad.connected.value", lambda v: v == "CONNECTED", 20, "the WalkingPad")
        self.wait_for_value(f"{STATE}.deviceSpeedRange.max", lambda v: v == 10, 10, "the speed range")

        with self.subTest("mode, start and speed reach the belt"):
            self.service_value("root.treadmill.requestTarget(3)")
            wait_until(lambda: abs(self.bluez.belt("walkingpad")["speed"] - 3.0) < 1e-9, 15, "the belt at 3.0")
            sent = [d for d, _ in frames(self.bluez.writes("walkingpad", "fe02"))]
            for frame in ("f7 a2 02 01", "f7 a2 04 01", "f7 a2 01 1e"):
                self.assertTrue(any(d.startswith(frame) for d in sent), f"{frame} in {sent}")
            self.wait_for_value(STATE, lambda s: s["currentSpeed"] == 3 and s["running"], 10, "state 3.0")

        with self.subTest("the switch to FTMS"):
            switched = time.monotonic()
            self.service_value("root.appSettings.updateSettings({driver: 'FTMS'})")
            self.wait_for_value("root.ftms.connected.value", lambda v: v == "CONNECTED", 20, "the FTMS connection")
            pad = frames(self.bluez.writes("walkingpad", "fe02"), switched)
            ftms = frames(self.bluez.writes("ftms", "2ad9"), switched)
            stop = [at for d, at in pad if d.startswith("f7 a2 01 01")]
            standby = [at for d, at in pad if d.startswith("f7 a2 02 02")]
            self.assertTrue(stop and standby and ftms, (pad, ftms))
            self.assertLess(max(stop + standby), min(at for _, at in ftms))
            self.assertFalse(self.bluez.peripheral("walkingpad")["connected"])
            self.assertEqual(self.service_value("root.appSettings.state.driver"), "FTMS")


class VirtualDriverTest(ShellTestCase):
    data_files = {"app_settings.dat": '{"driver":"VIRTUAL"}'}

    def test_reaches_1_98_for_a_target_of_2(self):
        self.wait_for_view()
        self.wait_for_value(f"{STATE}.userSpeedLimit", lambda v: v == 10, 10, "the limit")
        self.service_value("root.treadmill.requestTarget(2)")
        started = time.monotonic()
        self.wait_for_value(f"{STATE}.currentSpeed", lambda v: v == 1.98, 6, "1.98")
        self.assertLess(time.monotonic() - started, 6)

    # ShellTestCase has no value polling of its own.
    service_value = FakeBluezTestCase.service_value
    wait_for_value = FakeBluezTestCase.wait_for_value


class FtmsNoUnaskedStartTest(FakeBluezTestCase):
    """Walking at 3.5 on the fake FTMS treadmill: neither a lost link nor a safety key is ever
    followed by a start that nobody asked for."""
    data_files = {"app_settings.dat": '{"driver":"FTMS"}'}

    def walk_at_3_5(self):
        self.service_value("root.treadmill.requestTarget(3.5)")
        wait_until(lambda: abs(self.bluez.belt("ftms")["speed"] - 3.5) < 1e-9, 15, "the belt at 3.5")

    def test_a_lost_link_and_forty_safety_key_pulls_start_nothing(self):
        self.wait_for_view()
        self.wait_for_value("root.ftms.connected.value", lambda v: v == "CONNECTED", 20, "the FTMS connection")
        self.wait_for_value(f"{STATE}.deviceSpeedRange.max", lambda v: v == 6, 10, "the speed range")

        with self.subTest("a dropped link and the reconnect"):
            self.walk_at_3_5()
            dropped = time.monotonic()
            self.bluez.control.DropLink("ftms")
            self.wait_for_value("root.ftms.connected.value", lambda v: v == "CONNECTED", 20, "the reconnection")
            reconnected = time.monotonic()
            time.sleep(5)
            after = [d for d, _ in frames(self.bluez.writes("ftms", "2ad9"), dropped)]
            self.assertNotIn("07", after, f"writes after the drop (reconnected {reconnected - dropped:.1f} s later)")
            self.assertEqual(self.service_value(f"{STATE}.targetSpeed"), 0)
            self.assertFalse(self.bluez.belt("ftms")["running"])

        with self.subTest("forty safety-key pulls"):
            for pull in range(40):
                self.walk_at_3_5()
                pulled = time.monotonic()
                self.assertTrue(self.bluez.notify("ftms", "2ada", [0x03]))
                stop = wait_until(lambda: next((at for d, at in frames(self.bluez.writes("ftms", "2ad9"), pulled)
                                                if d == "08 01"), None), 5, f"the stop after pull {pull + 1}")
                between = [d for d, at in frames(self.bluez.writes("ftms", "2ad9"), pulled) if at < stop]
                self.assertNotIn("07", between, f"pull {pull + 1}")
                self.wait_for_value(f"{STATE}.targetSpeed", lambda v: v == 0, 5, f"the target at 0 after pull {pull + 1}")


if __name__ == "__main__":
    unittest.main()
