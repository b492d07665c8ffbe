"""Who may move the belt, in the real window against the fake BlueZ's FTMS treadmill (0.5 to 6.0
km/h): OSC from 127.0.0.1, the WebSocket API and the panel all ask the treadmill service, and the
belt does only what its rules allow. A start while the link is down, a slow-down or a speed of 0
start nothing; a limit asked before the treadmill connected is kept; a stop in the second after a
start goes out at once; a close request stops the belt and zeroes the game's input before any
quit task, also when those tasks hang on a stalled data folder."""
import asyncio
import json
import os
import socket
import struct
import threading
import time
import unittest

import websockets

from harness import FakeBluezTestCase, FakeGameTestCase, free_port, wait_until

STATE = "root.treadmill.state"
START = "07"
STOP = "08 01"


def osc_message(address, tag, value=None):
    """One OSC message with a single argument: "T", "F" or "f" with `value`."""
    def padded(text):
        data = text.encode() + b"\0"
        return data + b"\0" * (-len(data) % 4)
    data = padded(address) + padded("," + tag)
    return data + struct.pack(">f", value) if tag == "f" else data


class FtmsGuardTestCase(FakeBluezTestCase):
    def control_writes(self, since):
        """(CLOCK_MONOTONIC seconds, hex text) of each control-point write after `since`, without
        the Request Control that comes before every procedure."""
        return [(at, bytes(data).hex(" ")) for data, at in self.bluez.writes("ftms", "2ad9")
                if at > since and data != [0x00]]

    def written(self, since):
        return [text for _, text in self.control_writes(since)]

    def first_write(self, since, text, timeout):
        """CLOCK_MONOTONIC seconds of the first control-point write `text` after `since`."""
        return wait_until(lambda: [at for at, written in self.control_writes(since) if written == text],
                          timeout, f"the write {text}")[0]

    def wait_connected(self):
        self.wait_for_value("root.ftms.connected.value", lambda v: v == "CONNECTED", 20, "the FTMS connection")
        self.wait_for_value(f"{STATE}.deviceSpeedRange.max", lambda v: v == 6, 10, "the speed range")

    def wait_standing(self):
        wait_until(lambda: not self.bluez.belt("ftms")["running"], 10, "the belt to stand")
        self.wait_for_value(f"{STATE}.currentSpeed", lambda v: v == 0, 5, "the page to see the belt stand")


def api_command(port, command, payload=None):
    """Sends one command to the WebSocket API on `port`; returns the answer's payload, or None
    for a command that answers nothing."""
    async def send():
        async with websockets.connect(f"ws://127.0.0.1:{port}/") as client:
            await client.send(json.dumps({"command": command, "payload": payload, "refId": "r"}))
            try:
                answer = json.loads(await asyncio.wait_for(client.recv(), 2))
            except asyncio.TimeoutError:
                return None
            return json.loads(answer["payload"])
    return asyncio.run(send())


class OscSending:
    """OSC from 127.0.0.1 to the app's OSC server, each message one datagram at once."""

    def start_osc(self):
        self.osc_address = ("127.0.0.1", wait_until(self.osc_port, 20, "the OSC server"))
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(self.socket.close)

    def osc_port(self):
        ports = [int(line.rsplit(":", 1)[1]) for line in self.log_text().splitlines()
                 if "OSC server listening on 0.0.0.0:" in line]
        return ports[-1] if ports else None

    def send(self, address, tag, value=None):
        self.socket.sendto(osc_message(address, tag, value), self.osc_address)

    def press(self, address):
        """A button parameter, pressed (true) now; released (false) by `release`."""
        self.send(address, "T")
        return time.monotonic()

    def release(self, *addresses):
        for address in addresses:
            self.send(address, "F")


class OscGuardTest(OscSending, FtmsGuardTestCase):
    data_files = {"app_settings.dat": json.dumps({"driver": "FTMS", "treadmill_default_userSpeedLimit": 5})}

    def setUp(self):
        self.wait_for_view()
        self.start_osc()

    def test_1_a_start_while_the_link_is_down_starts_nothing_when_the_treadmill_is_back(self):
        self.wait_connected()
        self.bluez.control.SetAdvertising("ftms", False)
        self.addCleanup(self.bluez.control.SetAdvertising, "ftms", True)
        self.bluez.control.DropLink("ftms")
        down = float(self.bluez.peripheral("ftms")["link_down_at"])
        self.wait_for_value(f"{STATE}.connected", lambda v: v is False, 5, "the page to see the link gone")

        self.press("/avatar/parameters/TMC_Start")
        self.release("/avatar/parameters/TMC_Start")
        time.sleep(1)
        self.assertEqual(self.service_value(f"{STATE}.targetSpeed"), 0)

        self.bluez.control.SetAdvertising("ftms", True)
        self.wait_connected()
        back = time.monotonic()
        time.sleep(6)
        self.assertNotIn(START, self.written(down), "no start when the treadmill is back")
        self.assertFalse(self.bluez.belt("ftms")["running"])
        self.assertEqual(self.service_value(f"{STATE}.targetSpeed"), 0)
        print(f"\nno start in the {time.monotonic() - back:.1f} s after the treadmill came back")

    def test_2_a_slow_down_or_a_speed_of_0_or_below_starts_no_standing_belt(self):
        self.wait_connected()
        self.wait_standing()
        since = time.monotonic()
        self.send("/avatar/parameters/TMC_SlowDown", "F")
        self.send("/avatar/parameters/TMC_SlowDown", "T")
        self.send("/Quelmo/Treadmill/SlowDown", "T")
        self.send("/Quelmo/Treadmill/Speed", "f", -1.0)
        self.send("/Quelmo/Treadmill/Speed", "f", 0.0)
        self.release("/avatar/parameters/TMC_SlowDown", "/Quelmo/Treadmill/SlowDown")
        time.sleep(3)
        self.assertNotIn(START, self.written(since))
        self.assertFalse(self.bluez.belt("ftms")["running"])
        self.assertEqual(self.service_value(f"{STATE}.targetSpeed"), 0)

    def test_3_a_stop_in_the_second_after_a_start_goes_out_at_once(self):
        self.wait_connected()
        for delay in (0.05, 0.3, 0.6):
            with self.subTest(delay=delay):
                self.wait_standing()
                pressed = self.press("/avatar/parameters/TMC_Start")
                started = wait_until(lambda: [at for at, text in self.control_writes(pressed) if text == START],
                                     5, "the start")[0]
                time.sleep(max(0.0, started + delay - time.monotonic()))
                stopped = self.press("/avatar/parameters/TMC_Stop")
                self.release("/avatar/parameters/TMC_Start", "/avatar/parameters/TMC_Stop")
                stop_at = wait_until(lambda: [at for at, text in self.control_writes(stopped) if text == STOP],
                                     2, "the stop")[0]
                time.sleep(1.5)
                after = self.written(stopped)
                print(f"\nTMC_Stop {stopped - started:.3f} s after the 07: 08 01 {stop_at - stopped:.3f} s later")
                self.assertLessEqual(stop_at - stopped, 0.3, "the stop within 0.3 s")
                self.assertEqual([text for text in after if text.startswith("02")], [], "no speed after the stop")
                self.assertEqual(self.service_value(f"{STATE}.targetSpeed"), 0)


API_PORT = free_port()


class FtmsOutOfReachAtStart:
    """The FTMS treadmill does not advertise when the app starts."""

    @classmethod
    def session_env(cls):
        env = super().session_env()
        cls.bluez.control.SetAdvertising("ftms", False)
        return env


class LimitBeforeConnectTest(FtmsOutOfReachAtStart, FtmsGuardTestCase):
    """The treadmill is out of reach when the app starts; the stored limit is 4."""
    data_files = {"app_settings.dat": json.dumps({"driver": "FTMS", "treadmill_default_userSpeedLimit": 4,
                                                  "wsApi_enabled": True, "wsApi_port": API_PORT})}

    def test_an_api_limit_asked_before_the_connect_is_kept_and_holds_the_target(self):
        self.wait_for_view()
        self.wait_for_value("root.wsApi.status.value", lambda v: v == "Started", 20, "the API")
        answer = api_command(API_PORT, "SetSpeedLimit", "3")
        self.assertEqual((answer["userSpeedLimit"], answer["connected"]), (3, False))

        self.bluez.control.SetAdvertising("ftms", True)
        self.wait_connected()
        def stored():
            return json.loads((self.app_data / "app_settings.dat").read_text())["treadmill_default_userSpeedLimit"]
        wait_until(lambda: stored() == 3, 10, "the file to hold 3")
        self.assertEqual(self.service_value(f"{STATE}.userSpeedLimit"), 3)

        since = time.monotonic()
        answer = api_command(API_PORT, "SetTargetSpeed", "99")
        self.assertEqual(answer["targetSpeed"], 3)
        wait_until(lambda: "02 2c 01" in self.written(since), 5, "the speed 3.0 km/h")
        speeds = [text for text in self.written(since) if text.startswith("02")]
        self.assertEqual(set(speeds), {"02 2c 01"}, "never faster than the limit")
        self.assertEqual(stored(), 3)


class CloseWhileWalkingTest(FtmsGuardTestCase, FakeGameTestCase):
    """Walking at 3 km/h with auto walk on when the close tab is pressed, on a data folder whose
    writes hang (FIFOs nobody reads stand in for a stalled network home)."""
    data_files = {"app_settings.dat": json.dumps({"driver": "FTMS", "treadmill_default_userSpeedLimit": 5,
                                                  "gameInput_default_autowalkEnabled": True})}

    def stall(self, name):
        """Puts a FIFO where the app writes `name`: opening it for writing waits for a reader."""
        path = self.app_data / name
        path.unlink(missing_ok=True)
        os.mkfifo(path)

        def drain():
            # Once the test has seen the halt, the writes may end, so the close can go through.
            self.released.wait()
            with open(path, "rb") as pipe:
                pipe.read()
        threading.Thread(target=drain, daemon=True).start()

    def test_a_close_request_halts_before_the_hanging_quit_tasks(self):
        self.wait_for_view()
        self.wait_connected()
        self.wait_for_value("root.gameInput.state.autowalkEnabled", bool, 5, "auto walk")
        self.service_value("root.treadmill.requestTarget(3)")
        wait_until(lambda: self.bluez.belt("ftms")["speed"] == 3.0, 10, "the belt at 3 km/h")
        walking = time.monotonic()
        wait_until(lambda: any(v > 0 for _, v in self.verticals(walking)), 5, "the walking input")

        self.released = threading.Event()
        self.addCleanup(self.released.set)
        for name in ("app_settings.dat.tmp", "stat_session.tmp.new"):
            self.stall(name)
        x, y = self.deep_centre("[data-id=CLOSE]")
        # Timed from before the click: the halt can be written before WebDriver's answer to the
        # pointer actions comes back.
        closed = time.monotonic()
        self.pointer(("move", x, y), ("down",), ("pause", 80), ("up",))

        stop_at = wait_until(lambda: [at for at, text in self.control_writes(closed) if text == STOP], 3, "the stop")[0]
        zero_at = wait_until(lambda: self.zero_pair_at(closed), 3, "the zero pair")
        time.sleep(2)
        walking_after = [at for at, v in self.verticals(zero_at) if v != 0.0]
        print(f"\nafter the close request: 08 01 in {stop_at - closed:.3f} s,"
              f" the zero pair in {zero_at - closed:.3f} s")
        self.assertLessEqual(stop_at - closed, 1.0, "the belt's stop within 1 s")
        self.assertLessEqual(zero_at - closed, 1.5, "the zero pair within 1.5 s")
        self.assertEqual(walking_after, [], "no walking datagram after the zero pair")
        self.assertEqual(self.exit_codes(), [], "the quit tasks still run")

        self.released.set()
        self.assertEqual(self.wait_for_exit(runs=1, timeout=20), 0)
        self.assertFalse(self.bluez.belt("ftms")["running"])


if __name__ == "__main__":
    unittest.main()
