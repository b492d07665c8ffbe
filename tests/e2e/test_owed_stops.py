"""A stop belongs to the treadmill it was asked for, in the real window against the fake BlueZ's
R1 Pro under the AUTO control mode: TMC_Stop and the game's Speed back to 0, asked while no pad is
held and none was lost (none ever held, or the pad let go on request), reach no pad, so a pad that
then comes in reach walking in its own Automatic mode is linked and gets no stop."""
import json
import time
import unittest

from harness import wait_until
from test_driver_stops import STOP_FRAME, WalkingPadTestCase
from test_pad_field import SPEED_PARAMETER, STATUS_REQUEST, sleep_until
from test_pad_requests import AUTOMATIC, START_FRAME

NOWHERE = "No WalkingPad is held or owed the stop"
FIRST_SECONDS = 5  # s after the link is up in which the pad must get no stop


def walk_from_another_central(bluez):
    """Starts the pad's belt as another central would (the pad's own phone app, say): a scan, a
    connect, the start frame, a disconnect. The pad runs its belt on without a link."""
    import dbus  # Debian's python3-dbus

    bus = dbus.bus.BusConnection(bluez.address)
    try:
        adapter = dbus.Interface(bus.get_object("org.bluez", "/org/bluez/hci0"), "org.bluez.Adapter1")
        adapter.StartDiscovery()

        def seen():
            path = str(bluez.peripheral("walkingpad")["path"])
            return path if path != "/" else None

        path = wait_until(seen, 10, "the pad's advertisement")
        device = dbus.Interface(bus.get_object("org.bluez", path), "org.bluez.Device1")
        device.Connect(timeout=10)
        adapter.StopDiscovery()
        objects = dbus.Interface(bus.get_object("org.bluez", "/"), "org.freedesktop.DBus.ObjectManager")
        command = next(p for p, interfaces in objects.GetManagedObjects().items() if p.startswith(path)
                       and str(interfaces.get("org.bluez.GattCharacteristic1", {}).get("UUID", "")).startswith("0000fe02"))
        characteristic = dbus.Interface(bus.get_object("org.bluez", command), "org.bluez.GattCharacteristic1")
        characteristic.WriteValue(dbus.ByteArray(bytes.fromhex(START_FRAME)), {"type": "command"})
        wait_until(lambda: bluez.belt("walkingpad")["running"], 5, "the belt to run")
        device.Disconnect()
    finally:
        bus.close()


class OwedStopsTest(WalkingPadTestCase):
    """The pad walks in its own Automatic mode, out of reach, from before the app starts."""
    data_files = {"app_settings.dat": json.dumps({"driver": "WALKINGPAD", "walkingPad_controlMode": "AUTO"})}

    @classmethod
    def session_env(cls):
        env = super().session_env()
        cls.bluez.control.Configure("walkingpad", {"mode": AUTOMATIC})
        walk_from_another_central(cls.bluez)
        cls.bluez.control.SetAdvertising("walkingpad", False)
        return env

    def setUp(self):
        # Nothing is linked yet: the base class's wait for the pad is left out.
        self.wait_for_view()
        self.start_osc()

    def pad(self):
        return self.bluez.belt("walkingpad")

    def let_go_on_request(self):
        """The app's own disconnect of the pad, held and walking, once it is out of reach."""
        self.bluez.control.SetAdvertising("walkingpad", False)
        self.assertEqual(self.invoke("walking_pad_disconnect"), ["ok", None])
        # Not seen any more, BlueZ forgets it.
        self.bluez.control.SetAdvertising("walkingpad", False)

    def test_a_stop_asked_with_no_pad_held_or_lost_reaches_no_pad_linked_later(self):
        for name, before in [("no pad ever held", None), ("the pad let go on request", self.let_go_on_request)]:
            with self.subTest(name):
                if before:
                    before()
                self.assertTrue(self.pad()["running"], "the belt walks in the pad's own mode")
                log_from = len(self.log_text())
                asked = time.monotonic()
                self.press("/avatar/parameters/TMC_Stop")
                self.release("/avatar/parameters/TMC_Stop")
                # The game's Speed is only sent when it changes: down to 0 from walking.
                self.send(SPEED_PARAMETER, "f", 0.3)
                self.send(SPEED_PARAMETER, "f", 0.0)
                wait_until(lambda: self.log_text()[log_from:].count(NOWHERE) >= 2, 5, "both stops to reach the driver")
                self.assertEqual(self.invoke("walking_pad_stop_belt"), ["err", "DEVICE_NOT_CONNECTED"])

                self.bluez.control.SetAdvertising("walkingpad", True)
                up = wait_until(lambda: max(0.0, float(self.bluez.peripheral("walkingpad")["link_up_at"]) - asked),
                                15, "the pad's link") + asked
                self.wait_for_value("root.walkingPad.connected.value", lambda v: v == "CONNECTED", 10, "the pad")
                sleep_until(up + FIRST_SECONDS)
                frames = [(round(at - up, 3), text) for at, text in self.frames(asked)
                          if at <= up + FIRST_SECONDS]
                print(f"\n{name}: the link up {up - asked:.2f} s after the stops; frames in its first"
                      f" {FIRST_SECONDS} s, status requests left out:"
                      f" {[(at, text) for at, text in frames if text != STATUS_REQUEST]}")
                self.assertTrue(any(text == STATUS_REQUEST for _, text in frames), "the pad was polled")
                self.assertEqual([at for at, text in frames if text == STOP_FRAME], [], "no stop frame")
                belt = self.pad()
                self.assertTrue(belt["running"], "the belt walks on")
                self.assertEqual(belt["mode"], AUTOMATIC)


if __name__ == "__main__":
    unittest.main()
