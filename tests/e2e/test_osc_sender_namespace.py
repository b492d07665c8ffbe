"""Only this computer and the discovered game may drive the belt over OSC: the scenario in
osc_sender_scenario.py runs the app in a network namespace made here, with a second address on a
dummy interface. Where the kernel has no dummy interfaces, the address goes on the namespace's
loopback interface: the receiver judges the sender's address, not the interface."""
import os
import subprocess
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
FOREIGN = "10.213.0.1/24"
SET_UP = ("ip link set lo up && "
          f"if ip link add q0 type dummy 2>/dev/null; then ip addr add {FOREIGN} dev q0 && ip link set q0 up; "
          f"else ip addr add {FOREIGN} dev lo; fi")


class ForeignSenderInNamespaceTest(unittest.TestCase):
    def test_a_sender_on_another_address_moves_nothing(self):
        if os.geteuid() != 0:
            self.skipTest("making a network namespace needs root")
        probe = subprocess.run(["unshare", "--net", "sh", "-c", SET_UP], capture_output=True, text=True)
        if probe.returncode != 0:
            self.skipTest(f"no network namespace with a second address here: {probe.stderr.strip()}")
        result = subprocess.run(
            ["unshare", "--net", "sh", "-c", f"{SET_UP} && exec /usr/bin/python3 -m unittest -v osc_sender_scenario"],
            cwd=HERE, capture_output=True, text=True, timeout=240)
        self.assertEqual(result.returncode, 0, result.stderr[-6000:])
        self.assertIn("OK", result.stderr)
