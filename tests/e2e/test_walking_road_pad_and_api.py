"""The walking road in the real window, with the fake BlueZ's treadmills: the virtual pad's left
stick following a WalkingPad's belt, a walk cut short by kill -9 that still reaches the totals
with every setting kept, and the WebSocket API serving the treadmill state to a hundred clients at
once while a page of another origin is turned away.

The virtual pad needs uinput, which this machine lacks: the program is pointed at a plain file
and the uinput stand-in (tests/fixtures/fake_uinput, preloaded) answers for the kernel, so what
the pad got is read back from that file. QUELMO_FAKE_UINPUT names the library (default: the one
built beside QUELMO_BIN)."""
import asyncio
import json
import math
import os
import signal
import struct
import sys
import time
import unittest
from pathlib import Path

import websockets

from harness import ROOT, FakeBluezTestCase, free_port, quelmo_binary, wait_until

sys.path.insert(0, str(ROOT / "tests" / "fixtures" / "fake_uinput"))
from fake_uinput import FakeUinput  # noqa: E402

SETTINGS = "app_settings.dat"
RECOVERY = "stat_session.tmp"
STATE = "root.treadmill.state"


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def stick_y(speed, limit, multiplier=1.0):
    """The left stick's Y for a belt speed and a speed limit, without the yaw lock: the ratio of
    the two in single precision, held to [0, 1], times the multiplier, scaled to the stick and
    rounded down."""
    if f32(limit) == 0:
        return 0
    ratio = min(max(f32(f32(speed) / f32(limit)), 0.0), 1.0)
    vertical = max(-1.0, min(1.0, f32(f32(multiplier) * ratio)))
    return int(max(-32768.0, min(32767.0, math.floor(vertical * 32767.0))))


def changes(values):
    """The values with repeats in a row left out."""
    return [v for i, v in enumerate(values) if i == 0 or v != values[i - 1]]


def uinput_library():
    return os.environ.get("QUELMO_FAKE_UINPUT",
                          str(Path(quelmo_binary()).parent / "tests" / "fixtures" / "fake_uinput" / "libfake_uinput.so"))


class LeftStickFollowsTheBeltTest(FakeBluezTestCase):
    """XInput mode on a WalkingPad with a user speed limit of 4 km/h."""
    data_files = {SETTINGS: json.dumps({"driver": "WALKINGPAD", "treadmill_default_userSpeedLimit": 4})}
    LIMIT = 4

    @classmethod
    def session_env(cls):
        env = super().session_env()
        cls.pad = FakeUinput(cls.tmp, uinput_library())
        env.update(cls.pad.env())
        return env

    def wait_for_stick(self, y, what):
        last = []

        def check():
            last[:] = self.pad.left_sticks()[-1:]
            return last and last[0][1] == y
        try:
            wait_until(check, 10, what)
        except AssertionError:
            raise AssertionError(f"timed out waiting for {what} (Y {y}); last report {last}") from None

    def test_start_plus_and_stop_move_the_left_stick_with_the_belt(self):
        self.wait_for_view()
        self.wait_for_value("root.walkingPad.connected.value", lambda v: v == "CONNECTED", 20, "the WalkingPad")
        self.wait_for_value(STATE, lambda s: s["deviceSpeedRange"]["max"] == 10 and s["userSpeedLimit"] == self.LIMIT,
                            10, "the speed range and the limit")

        with self.subTest("the input switch plugs a wired Xbox 360 pad in"):
            self.click("[data-id=INPUT_SWITCH]")
            wait_until(lambda: "create" in self.pad.log(), 10, "the pad")
            self.assertEqual(self.pad.log(), ["setup 045e:028e Microsoft X-Box 360 pad", "create"])
            self.wait_for_value("root.gameInput.state.mode", lambda m: m == "XInput", 5, "XInput mode")
            self.assertEqual(self.x_windows("Driver required"), [])

        self.click("[data-id=AUTOWALK_TOGGLE]")
        self.wait_for_value("root.gameInput.state.autowalkEnabled", bool, 5, "auto walk")
        self.wait_for_stick(0, "the centred stick")
        expected = [0]
        for key, speed in [("TREADMILL_START", 2.0), ("TARGET_SPEED_UP", 2.5), ("TREADMILL_STOP", 0.0)]:
            with self.subTest(key):
                self.click(f"[data-id={key}]")
                wait_until(lambda: abs(self.bluez.belt("walkingpad")["speed"] - speed) < 1e-9, 15, f"the belt at {speed}")
                self.wait_for_stick(stick_y(speed, self.LIMIT), f"the stick at {speed} km/h")
                expected.append(stick_y(speed, self.LIMIT))

        # Every report on the way: the stick went straight from one belt speed to the next,
        # and never sideways without the yaw lock.
        sticks = self.pad.left_sticks()
        self.assertEqual(changes([y for _, y in sticks]), changes(expected))
        self.assertEqual({x for x, _ in sticks}, {0})
        self.assertEqual(self.pad.log(), ["setup 045e:028e Microsoft X-Box 360 pad", "create"])

        with self.subTest("switching to OSC while walking centres the stick before the pad goes"):
            self.click("[data-id=TREADMILL_START]")
            self.wait_for_stick(stick_y(2.0, self.LIMIT), "the stick at 2 km/h")
            self.click("[data-id=INPUT_SWITCH]")
            wait_until(lambda: "destroy" in self.pad.log(), 10, "the pad's removal")
            self.wait_for_value("root.gameInput.state.mode", lambda m: m == "VRChatOSC", 5, "OSC mode")
            # Nothing reaches a pad after its removal: its last report is the last the game got.
            self.assertEqual(self.pad.left_sticks()[-2:], [(0, stick_y(2.0, self.LIMIT)), (0, 0)])


class KilledWalkTest(FakeBluezTestCase):
    """An FTMS walk ended by kill -9, then a new start on the same folder."""
    data_files = {SETTINGS: json.dumps({"driver": "FTMS", "stats_distance": 1000.5, "stats_steps": 2000,
                                        "kept_from_an_older_version": {"note": "not ours, still kept"}})}

    def settings(self):
        return json.loads((self.app_data / SETTINGS).read_text())

    def recovery(self):
        path = self.app_data / RECOVERY
        return json.loads(path.read_text()) if path.exists() else None

    def walked_in_file(self):
        """Metres in the recovery file (0 while it holds no steps yet)."""
        session = self.recovery()
        return sum(session["distanceFrames"]) if session and sum(session["stepFrames"]) > 0 else 0

    def test_the_totals_include_the_killed_walk_and_no_setting_is_lost(self):
        self.wait_for_view()
        self.wait_for_value("root.ftms.connected.value", lambda v: v == "CONNECTED", 20, "the FTMS connection")
        self.wait_for_value(f"{STATE}.deviceSpeedRange.max", lambda v: v == 6, 10, "the speed range")

        # A few settings changed as a user changes them: on the panel, and through the settings
        # store as the settings window's changes arrive.
        for key in ("MAX_SPEED_DOWN", "AUTOWALK_TOGGLE", "YAWLOCK_TOGGLE", "UNITS_SWITCH"):
            self.click(f"[data-id={key}]")
        self.service_value("root.appSettings.updateSettings({notifications_provider: 'OVRTOOLKIT',"
                           " notification_steps_milestone: 1000})")
        changed = {"treadmill_default_userSpeedLimit": 5.5, "gameInput_default_autowalkEnabled": True,
                   "gameInput_default_compensateHmdYaw": True, "units": "IMPERIAL",
                   "notifications_provider": "OVRTOOLKIT", "notification_steps_milestone": 1000}
        wait_until(lambda: changed.items() <= self.settings().items(), 10, "the changes in the settings file")
        before = self.settings()
        self.assertEqual(before["kept_from_an_older_version"], {"note": "not ours, still kept"})

        walk_began = time.time() * 1000
        self.click("[data-id=TREADMILL_START]")
        wait_until(lambda: self.bluez.belt("ftms")["running"], 10, "the belt running")
        wait_until(lambda: self.walked_in_file() > 5, 40, "a walk of some metres in the recovery file")

        os.kill(self.quelmo_pid(), signal.SIGKILL)
        self.assertEqual(self.wait_for_exit(1), 128 + signal.SIGKILL)
        killed_at = time.time() * 1000
        session = self.recovery()
        walked = (sum(session["distanceFrames"]), sum(session["stepFrames"]))
        # The walk's time is in the file too: an open frame from the press on START.
        last_frame = session["timeFrames"][-1]
        self.assertNotIn("end", last_frame)
        self.assertTrue(walk_began - 1000 <= last_frame["start"] <= killed_at, (walk_began, last_frame, killed_at))
        self.assertEqual(self.settings(), before, "the kill left the settings file as it was")

        self.restart()
        self.wait_for_view()
        wait_until(lambda: self.recovery() is None, 20, "the recovery file to be taken in")
        after = self.settings()
        self.assertAlmostEqual(after.pop("stats_distance"), before.pop("stats_distance") + walked[0], places=6)
        self.assertEqual(after.pop("stats_steps"), before.pop("stats_steps") + walked[1])
        self.assertEqual(after, before, "every other setting as it was before the walk")

        # The belt ran on while nobody was there: the new run stops it and asks for nothing.
        self.wait_for_value("root.ftms.connected.value", lambda v: v == "CONNECTED", 20, "the FTMS connection")
        wait_until(lambda: not self.bluez.belt("ftms")["running"], 10, "the belt stopped")
        self.assertEqual(self.service_value(f"{STATE}.targetSpeed"), 0)


API_PORT = free_port()
CLIENTS = 100


class HundredApiClientsTest(FakeBluezTestCase):
    """The WebSocket API on an FTMS treadmill, with a hundred clients connected at once."""
    data_files = {SETTINGS: json.dumps({"driver": "FTMS", "wsApi_enabled": True, "wsApi_port": API_PORT})}

    def test_each_client_reads_the_state_and_gets_its_change_and_another_origin_is_refused(self):
        self.wait_for_view()
        self.wait_for_value("root.ftms.connected.value", lambda v: v == "CONNECTED", 20, "the FTMS connection")
        self.wait_for_value(STATE, lambda s: s["deviceSpeedRange"]["max"] == 6 and s["connected"], 10, "the state")
        self.wait_for_value("root.wsApi.status.value", lambda v: v == "Started", 10, "the API")
        asyncio.run(self.hundred_clients())

    async def hundred_clients(self):
        url = f"ws://127.0.0.1:{API_PORT}/"
        clients = await asyncio.gather(*(websockets.connect(url) for _ in range(CLIENTS)))
        try:
            await asyncio.to_thread(self.wait_for_value, "root.wsApi.eventSubscriptions.size",
                                    lambda n: n == CLIENTS, 10, "every client known to the page")

            async def ask(client, command, ref_id, payload=None):
                message = {"command": command, "refId": ref_id}
                if payload is not None:
                    message["payload"] = payload
                await client.send(json.dumps(message))
                return json.loads(await asyncio.wait_for(client.recv(), 15))

            with self.subTest("every client gets its own answer with the state"):
                await asyncio.gather(*(c.send(json.dumps({"command": "EventSubscribe",
                                                          "payload": '["TreadmillStateUpdated"]'})) for c in clients))
                answers = await asyncio.gather(*(ask(c, "GetTreadmillState", f"client-{i}")
                                                 for i, c in enumerate(clients)))
                state = {"connected": True, "running": False, "currentSpeed": 0, "targetSpeed": 0, "userSpeedLimit": 6,
                         "deviceSpeedRange": {"min": 0.5, "max": 6, "step": 0.1}, "stepsSupported": True,
                         "distanceSupported": True}
                for i, answer in enumerate(answers):
                    self.assertEqual((answer["event"], answer["refId"], json.loads(answer["payload"])),
                                     ("TreadmillStateUpdated", f"client-{i}", state), f"client {i}")

            with self.subTest("every subscriber is told of the belt that START moves"):
                await asyncio.to_thread(self.click, "[data-id=TREADMILL_START]")

                async def walking(client):
                    deadline = time.monotonic() + 15
                    while True:
                        message = json.loads(await asyncio.wait_for(client.recv(), deadline - time.monotonic()))
                        self.assertNotIn("refId", message)
                        payload = json.loads(message["payload"])
                        if payload["running"] and payload["currentSpeed"] == 2:
                            return payload
                pushed = await asyncio.gather(*(walking(c) for c in clients))
                self.assertEqual({p["targetSpeed"] for p in pushed}, {2})
                self.assertAlmostEqual(self.bluez.belt("ftms")["speed"], 2.0)

            with self.subTest("a page of another origin is refused, and the hundred go on"):
                with self.assertRaises(websockets.exceptions.InvalidStatusCode) as refused:
                    await websockets.connect(url, origin="http://evil.example")
                self.assertEqual(refused.exception.status_code, 403)
                self.assertIn("Refused websocket handshake", self.log_text())
                answers = await asyncio.gather(*(ask(c, "GetStatistics", f"again-{i}") for i, c in enumerate(clients)))
                for i, answer in enumerate(answers):
                    # Pushed state events may still come between; the answer is the one with our refId.
                    while answer.get("refId") != f"again-{i}":
                        answer = json.loads(await asyncio.wait_for(clients[i].recv(), 15))
                    self.assertEqual(answer["event"], "StatisticsUpdated", f"client {i}")
                self.assertEqual(self.service_value("root.wsApi.eventSubscriptions.size"), CLIENTS)
        finally:
            await asyncio.gather(*(c.close() for c in clients), return_exceptions=True)


if __name__ == "__main__":
    unittest.main()
