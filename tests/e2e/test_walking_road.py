"""The walking road end to end, in the real window: the fake BlueZ's FTMS treadmill on one side,
the simulated game on the other (its OSC port, its HOST_INFO answer and its announcement through
the fake mDNS helper), and real clicks on the panel in between.

The steps build on each other (one program run), so the tests are numbered in their order. The
user speed limit is stored as 5 km/h under the device's 6, so the game's forward input shows
that full input means walking at the limit."""
import json
import struct
import time
import unittest

from harness import DEEP_QUERY, FakeGameTestCase, wait_until

STATE = "root.treadmill.state"
LIMIT = 5.0  # km/h, the stored user speed limit
START_SPEED = 2.0  # km/h, what START asks for under that limit
SAFETY_KEY = [0x03]  # FTMS machine status: stopped by the safety key

LAMP_LIT = DEEP_QUERY + """
    const lamp = deepQuery(document, `[data-lamp=${arguments[0]}]`);
    return !!lamp && !lamp.classList.contains('off');
"""

# Notes the wall-clock time (ms) at which a lamp of the LCD first lights from now on.
WATCH_LAMP = DEEP_QUERY + """
    const display = deepQuery(document, 'app-control-view-display');
    const name = arguments[0];
    window.__lampLitAt = null;
    window.__lampWatch?.disconnect();
    const check = () => {
        const lamp = display.shadowRoot.querySelector(`[data-lamp=${name}]`);
        if (window.__lampLitAt === null && lamp && !lamp.classList.contains('off')) window.__lampLitAt = Date.now();
    };
    window.__lampWatch = new MutationObserver(check);
    window.__lampWatch.observe(display.shadowRoot, {attributes: true, childList: true, subtree: true});
    check();
"""


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def vertical_for(speed, limit=LIMIT, multiplier=1.0):
    """The forward input the game is to read for a belt speed: the speed over the user speed
    limit, held to 0..1, times the multiplier, in single precision as the loop works and as an
    OSC float carries it."""
    ratio = min(max(f32(f32(speed) / f32(limit)), 0.0), 1.0)
    return f32(f32(multiplier) * ratio)


class WalkingRoadTest(FakeGameTestCase):
    data_files = {"app_settings.dat": json.dumps({
        "driver": "FTMS", "treadmill_default_userSpeedLimit": LIMIT, "gameInput_default_autowalkEnabled": True})}

    # -- what the game, the belt and the panel show

    def wait_vertical(self, value, since, timeout, what):
        """The first datagram after `since` that carries `value` as the forward input."""
        found = self.game.wait_for(
            lambda d: d.arrived >= since and d.message == ("/input/Vertical", [value]), timeout)
        if found is None:
            seen = [round(v, 4) for _, v in self.verticals(since)]
            raise AssertionError(f"the game never read {value} within {timeout} s ({what}); it read {seen}")
        return found

    def belt_at(self, speed):
        belt = self.bluez.belt("ftms")
        return belt["running"] and belt["speed"] == speed

    def control_writes(self, since):
        """The control-point writes after `since`, as hex texts."""
        return [bytes(data).hex(" ") for data, at in self.bluez.writes("ftms", "2ad9") if at > since]

    def lamp_lit(self, name):
        return self.session.run(LAMP_LIT, name)

    def press(self, key):
        self.click(f"[data-id={key}]")

    def walk(self):
        """Walks, with START pressed on the panel when the belt stands; answers the belt's speed."""
        belt = self.bluez.belt("ftms")
        if belt["running"]:
            return belt["speed"]
        self.wait_for_value(STATE, lambda s: s["connected"] and not s["running"], 15, "a connected, stopped treadmill")
        pressed = time.monotonic()
        self.press("TREADMILL_START")
        wait_until(lambda: self.belt_at(START_SPEED), 10, "the belt at the start speed")
        self.wait_vertical(vertical_for(START_SPEED), pressed, 10, "walking at the start speed")
        return START_SPEED

    # -- the scenarios

    def test_1_start_on_the_panel_walks_belt_and_avatar_and_plus_raises_both(self):
        self.wait_for_view()
        self.wait_for_value("root.ftms.connected.value", lambda v: v == "CONNECTED", 20, "the FTMS connection")
        self.wait_for_value(STATE, lambda s: s["deviceSpeedRange"]["max"] == 6 and s["userSpeedLimit"] == LIMIT,
                            10, "the device range and the stored limit")
        self.wait_for_value("root.gameInput.state.autowalkEnabled", bool, 5, "auto walk from the settings")
        wait_until(lambda: self.lamp_lit("leak_add"), 5, "the connected lamp")

        pressed = time.monotonic()
        self.assertEqual(self.walk(), START_SPEED)
        self.assertLessEqual({v for at, v in self.verticals(0) if at < pressed}, {0.0}, "no forward input before START")

        def walking_pair():
            axes = [d.message for d in self.game.received() if d.arrived >= pressed and d.message]
            at = axes.index(("/input/Vertical", [vertical_for(START_SPEED)]))
            return axes[at:at + 2] if len(axes) > at + 1 else None
        self.assertEqual(wait_until(walking_pair, 5, "the walking pair"),
                         [("/input/Vertical", [vertical_for(START_SPEED)]), ("/input/Horizontal", [0.0])],
                         "the pair, vertical first, straight ahead")

        plus = time.monotonic()
        self.press("TARGET_SPEED_UP")
        self.wait_for_value(f"{STATE}.targetSpeed", lambda v: v == 2.5, 5, "the target at 2.5 km/h after +")
        # The driver leaves the speed of a belt alone for 10 s after its start.
        wait_until(lambda: self.belt_at(2.5), 15, "the belt at 2.5 km/h after +")
        self.wait_vertical(vertical_for(2.5), plus, 15, "the forward input for 2.5 km/h after +")

    def test_2_a_lost_link_stops_the_avatar_and_the_reconnect_starts_nothing(self):
        self.walk()
        # This treadmill stops its belt when the link goes: it stands when the link comes back.
        self.bluez.control.Configure("ftms", {"stop_on_link_loss": True})
        self.addCleanup(self.bluez.control.Configure, "ftms", {"stop_on_link_loss": False})
        self.session.run(WATCH_LAMP, "leak_remove")

        # Out of reach: the link drops and the treadmill is not seen for a while.
        self.bluez.control.SetAdvertising("ftms", False)
        self.addCleanup(self.bluez.control.SetAdvertising, "ftms", True)
        self.bluez.control.DropLink("ftms")
        down = float(self.bluez.peripheral("ftms")["link_down_at"])
        zero = self.wait_vertical(0.0, down, 5, "the stop after the lost link")
        lit_at = wait_until(lambda: self.session.run("return window.__lampLitAt"), 5, "the disconnected lamp")
        lit_after = lit_at / 1000 - (time.time() - (time.monotonic() - down))
        print(f"\nafter the lost link: the game read 0 in {zero.arrived - down:.3f} s,"
              f" the disconnected lamp lit in {lit_after:.3f} s")
        self.assertLessEqual(zero.arrived - down, 1.0, "the game reads 0 within 1 s of the lost link")
        self.assertLessEqual(lit_after, 1.0, "the panel shows the treadmill disconnected within 1 s")
        self.assertFalse(self.lamp_lit("leak_add"))

        # Long enough for connect attempts to fail.
        time.sleep(max(0.0, down + 7 - time.monotonic()))
        self.assertFalse(self.bluez.peripheral("ftms")["connected"])
        self.assertNotEqual(self.service_value("root.ftms.connected.value"), "CONNECTED")

        # Back in reach: the driver connects again by itself.
        self.bluez.control.SetAdvertising("ftms", True)
        wait_until(lambda: self.bluez.peripheral("ftms")["connected"], 15, "the driver to reconnect")
        self.wait_for_value("root.ftms.connected.value", lambda v: v == "CONNECTED", 15, "the FTMS connection again")
        wait_until(lambda: self.lamp_lit("leak_add"), 5, "the connected lamp again")
        # The driver's loop ticks every 100 ms and starts a wanted belt at once: this is time
        # enough for an unasked start to show.
        time.sleep(4)
        self.assertNotIn("07", self.control_writes(down), "no start after the reconnect")
        self.assertFalse(self.bluez.belt("ftms")["running"])
        self.assertEqual(self.service_value(f"{STATE}.targetSpeed"), 0)
        self.assertEqual({v for _, v in self.verticals(zero.arrived)}, {0.0}, "the avatar stands since the loss")

    def test_3_the_safety_key_stops_the_avatar_and_the_belt_stands_until_start(self):
        self.walk()
        pulled = time.monotonic()
        self.assertTrue(self.bluez.notify("ftms", "2ada", SAFETY_KEY))
        zero = self.wait_vertical(0.0, pulled, 5, "the stop after the safety key")
        wait_until(lambda: not self.bluez.belt("ftms")["running"], 5, "the belt to stop")
        self.wait_for_value(f"{STATE}.targetSpeed", lambda v: v == 0, 5, "the target at 0")
        # Time enough for the driver's loop to start the belt again, were it to.
        time.sleep(3)
        self.assertNotIn("07", self.control_writes(pulled), "no start after the safety key")
        self.assertFalse(self.bluez.belt("ftms")["running"])
        self.assertEqual({v for _, v in self.verticals(zero.arrived)}, {0.0}, "the avatar stands since the stop")

        pressed = time.monotonic()
        self.walk()
        self.assertIn("07", self.control_writes(pressed), "START starts the belt again")

    def test_4_a_game_restart_on_a_new_port_is_followed_within_15_s(self):
        speed = self.walk()
        old_ports = (self.game.osc_port, self.game.http_port)
        began = time.monotonic()
        self.game.restart()
        moved = time.monotonic()  # the old port is closed: what arrives now came to the new one
        new_ports = (self.game.osc_port, self.game.http_port)
        self.assertNotEqual(new_ports[0], old_ports[0])

        first = self.wait_vertical(vertical_for(speed), moved, 20, "walking, at the new port")
        print(f"\nafter the game's restart: walking input at the new port in {first.arrived - began:.1f} s")
        self.assertLessEqual(first.arrived - began, 15.0, "datagrams reach the new port within 15 s")
        self.wait_for_value("[root.osc.vrchatOscAddress.value, root.osc.vrchatOscQueryAddress.value]",
                            lambda v: v == [f"127.0.0.1:{port}" for port in new_ports], 5, "the new endpoints")
        wait_until(lambda: self.lamp_lit("osc"), 10, "the OSC lamp (the new OSCQuery endpoint answers)")
        self.assertEqual(self.exit_codes(), [], "the app kept running")


if __name__ == "__main__":
    unittest.main()
