"""A machine without a Bluetooth adapter and without /dev/uinput: beside the codes, the log says
once, in words, what is missing and what to do, however often the app tries again, and walking
on the simulated treadmill works meanwhile."""
import json
import unittest

from harness import ShellTestCase, wait_until

ADAPTER_MISSING = (
    "[quelmo_lib::bt][WARN] No treadmill can be connected: this machine's Bluetooth adapter is off or missing. "
    "`bluetoothctl show` tells whether there is one and whether it is on (Powered: yes); `bluetoothctl power on` "
    "switches it on")
UINPUT_MISSING = (
    "[quelmo_lib::game_input::vigem][WARN] XInput mode cannot plug in its virtual gamepad: there is no write access "
    "to /dev/uinput (or its kernel module is not loaded). docs/controller-emulation.md says how to allow it")


class MissingPartsTest(ShellTestCase):
    data_files = {"app_settings.dat": json.dumps({"driver": "FTMS"})}

    @classmethod
    def session_env(cls):
        # No system bus, so no BlueZ and no adapter; no virtual input device, whatever this machine has.
        return {"DBUS_SYSTEM_BUS_ADDRESS": f"unix:path={cls.tmp / 'no-system-bus'}",
                "QUELMO_UINPUT_DEVICE": str(cls.tmp / "no-uinput")}

    def count(self, text):
        return sum(line.endswith(text) for line in self.log_text().splitlines())

    def service(self, expression):
        outcome = self.with_services(f"async (root) => {expression}")
        self.assertEqual(outcome[0], "ok", outcome)
        return outcome[1]

    def test_each_missing_part_is_told_once_in_words_and_the_simulated_treadmill_walks(self):
        self.wait_for_view()
        # The driver tries again every 3 s; the code goes to the log once, then at Debug.
        wait_until(lambda: self.count("[quelmo_lib::bt][DEBUG] NO_ADAPTER_FOUND") >= 2, 20, "two more tries")
        self.assertEqual(self.count("[quelmo_lib::bt][ERROR] NO_ADAPTER_FOUND"), 1)
        self.assertEqual(self.count(ADAPTER_MISSING), 1)

        for _ in range(2):
            self.assertEqual(self.invoke("game_input_virtual_gamepad_connect"), ["err", "VigemNotInstalled"])
        self.assertEqual(self.count("[quelmo_lib::game_input::vigem][ERROR] Failed to connect to ViGEmBus: BusNotFound"),
                         2)
        self.assertEqual(self.count(UINPUT_MISSING), 1)

        self.service("root.appSettings.updateSettings({driver: 'VIRTUAL'})")
        wait_until(lambda: self.service("root.treadmill.state.connected"), 10, "the simulated treadmill")
        self.service("root.treadmill.requestTarget(3)")
        wait_until(lambda: self.service("root.stats.state.distance") > 0, 20, "distance walked")
        self.assertGreater(self.service("root.treadmill.state.currentSpeed"), 0)
        self.service("root.treadmill.requestStop()")
        self.assertEqual([self.count(ADAPTER_MISSING), self.count(UINPUT_MISSING)], [1, 1])


if __name__ == "__main__":
    unittest.main()
