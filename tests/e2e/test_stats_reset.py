"""A statistics reset in the real window: the walk after it counts from its first metre and the
walk before never comes back, whether the device's counter starts again (the simulated
treadmill) or goes on (the fake BlueZ's WalkingPad), and whether the reset came from the API or
the panel; at quit the totals are the walk since the reset."""
import asyncio
import json
import time
import unittest

import websockets

from harness import FakeBluezTestCase, ShellTestCase, free_port, wait_until

SETTINGS = "app_settings.dat"
STATS = "root.stats.state"
STATE = "root.treadmill.state"


class ResetScenario:
    """The walks of the reset scenarios; the class gives the treadmill and the API port."""
    API_PORT = 0

    def service_value(self, expression):
        outcome = self.with_services(f"async (root) => {expression}")
        self.assertEqual(outcome[0], "ok", outcome)
        return outcome[1]

    def api(self, command, payload=None):
        async def send():
            async with websockets.connect(f"ws://127.0.0.1:{self.API_PORT}/") as client:
                await client.send(json.dumps({"command": command, "payload": payload}))
                # No answer for a reset: give the page the message before the connection goes.
                await asyncio.sleep(0.3)
        asyncio.run(send())

    def stats(self):
        return self.service_value(STATS)

    def reset_done(self):
        """A condition that holds once the driver the reset took away is back."""
        return lambda: self.service_value("root.treadmill.activeDriver !== null")

    def walk(self, seconds, sample=0.5):
        """Asks for 3 km/h and samples the statistics while walking; returns the samples."""
        wait_until(lambda: self.service_value(f"{STATE}.connected && {STATE}.deviceSpeedRange.max > 0"), 20,
                   "the treadmill")
        self.api("SetTargetSpeed", "3")
        samples = []
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            samples.append(self.stats())
            time.sleep(sample)
        return samples

    def reset_and_walk_again(self, reset, kind, before_reset, expected, coarse):
        """Walks, resets with `reset()`, walks 30 s: the `kind` ("distance" or "steps") counts
        from the first seconds, never shows the walk before, and ends near `expected`."""
        before = self.walk(20)[-1][kind]
        self.assertGreater(before, before_reset, f"the first walk counted {kind}")
        back = self.reset_done()
        reset()
        wait_until(lambda: self.stats()["totalDistance"] == 0 and self.stats()["totalSteps"] == 0, 5, "the reset")
        self.assertEqual(self.service_value(f"{STATE}.targetSpeed"), 0, "the reset stops the belt")
        wait_until(back, 20, "the driver back after the reset")
        samples = [s[kind] for s in self.walk(30)]
        print(f"\n{kind} after the reset: {samples[::6]} (before it: {before})")
        self.assertEqual(samples, sorted(samples), "never falls")
        self.assertGreater(samples[12], 0, "counts from the first seconds")
        self.assertLess(max(samples[:12]), before, "the walk before the reset does not come back")
        self.assertLess(abs(samples[-1] - expected), coarse, f"ends near {expected}")
        return samples[-1]


API_PORT = free_port()


class SimulatedTreadmillResetTest(ResetScenario, ShellTestCase):
    """The simulated treadmill, whose counters start again when its belt stands."""
    API_PORT = API_PORT
    data_files = {SETTINGS: json.dumps({"driver": "VIRTUAL", "stats_distance": 5000, "stats_steps": 7000,
                                        "wsApi_enabled": True, "wsApi_port": API_PORT})}

    def setUp(self):
        self.wait_for_view()
        wait_until(lambda: self.service_value("root.wsApi.status.value") == "Started", 20, "the API")

    def test_1_an_api_reset_counts_the_next_walk_from_its_first_metre(self):
        # 30 s at 3 km/h is 25 m, less a second or two of the belt speeding up.
        self.reset_and_walk_again(lambda: self.api("ResetStatistics"), "distance", 10, 23, 3)

    def test_2_the_panel_reset_does_the_same_and_the_totals_at_quit_are_the_walk_since(self):
        self.reset_and_walk_again(lambda: self.click("[data-id=RESET_STATS]"), "distance", 10, 23, 3)
        self.api("SetTargetSpeed", "0")
        wait_until(lambda: self.service_value(f"{STATE}.currentSpeed") == 0, 10, "the belt to stand")
        walked = self.stats()
        x, y = self.deep_centre("[data-id=CLOSE]")
        self.pointer(("move", x, y), ("down",), ("pause", 80), ("up",))
        self.assertEqual(self.wait_for_exit(runs=1, timeout=15), 0)
        stored = json.loads((self.app_data / SETTINGS).read_text())
        self.assertAlmostEqual(stored["stats_distance"], walked["distance"], places=6)
        self.assertEqual(stored["stats_steps"], walked["steps"])


WALKING_PAD_API_PORT = free_port()


class WalkingPadResetTest(ResetScenario, FakeBluezTestCase):
    """A WalkingPad, whose counters go on through the reset's reconnect (its distance in whole
    tens of metres, its steps one by one)."""
    API_PORT = WALKING_PAD_API_PORT
    data_files = {SETTINGS: json.dumps({"driver": "WALKINGPAD", "wsApi_enabled": True,
                                        "wsApi_port": WALKING_PAD_API_PORT})}

    def reset_done(self):
        # The pad is let go (stop, standby, a pause, the disconnect) and connected again.
        connects = self.bluez.peripheral("walkingpad")["connect_count"]
        return lambda: (self.bluez.peripheral("walkingpad")["connect_count"] > connects
                        and self.service_value("root.walkingPad.connected.value") == "CONNECTED")

    def test_an_api_reset_counts_the_steps_of_the_next_walk_from_the_first(self):
        self.wait_for_view()
        self.wait_for_value("root.wsApi.status.value", lambda v: v == "Started", 20, "the API")
        # 30 s at 3 km/h with a 0.6 m stride is about 41 steps, less the belt's start.
        self.reset_and_walk_again(lambda: self.api("ResetStatistics"), "steps", 10, 40, 6)


if __name__ == "__main__":
    unittest.main()
