"""Run by test_osc_sender_namespace.py inside a network namespace of its own, where a dummy
interface holds 10.213.0.1: a belt command sent from that address moves nothing."""
import time

from harness import wait_until
from test_osc_control import TARGET, OscTestCase

FOREIGN = "10.213.0.1"


class ForeignSenderTest(OscTestCase):
    data_files = {"app_settings.dat": '{"driver":"VIRTUAL","treadmill_default_userSpeedLimit":6}'}

    def test_a_command_from_another_address_moves_nothing(self):
        self.ready()
        # Sent to the app's own second address, the datagram comes from that address.
        self.send("/Quelmo/Treadmill/Enable", "T", host=FOREIGN)
        wait_until(lambda: f"Ignored OSC from {FOREIGN}" in self.log_text(), 5, "the Warn line")
        time.sleep(1)
        self.assertEqual(self.service_value(TARGET), 0)
        self.target_after("/Quelmo/Treadmill/Enable", "T", expected=2.0)
