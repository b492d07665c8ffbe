"""The WebSocket API of the real window, through a real WebSocket client on the loopback
interface, with the simulated treadmill."""
import json
import re
import time
import unittest

import websockets

from harness import ShellTestCase, free_port, wait_until
from ws_peers import Client, connect_when_up

PORT = free_port()


class WebSocketApiTest(ShellTestCase):
    # Lifetime totals as an earlier version saved them, float noise and all.
    data_files = {"app_settings.dat": json.dumps({"driver": "VIRTUAL", "wsApi_enabled": True, "wsApi_port": PORT,
                                                  "stats_distance": 1237.1490000000001})}

    def setUp(self):
        self.wait_for_view()
        wait_until(lambda: self.with_services("async (root) => root.treadmill.state.connected")[1], 10,
                   "the simulated treadmill")
        self.client = connect_when_up(f"ws://127.0.0.1:{PORT}/")
        self.addCleanup(self.client.close)

    def ask(self, command, payload=None, ref_id="r"):
        message = {"command": command, "refId": ref_id}
        if payload is not None:
            message["payload"] = payload
        self.client.send(json.dumps(message))
        answer = self.client.receive()
        self.assertIsNotNone(answer, f"no answer to {message}")
        return answer

    def state(self, command="GetTreadmillState", payload=None):
        return json.loads(json.loads(self.ask(command, payload))["payload"])

    def test_reads_and_steers_the_treadmill_within_its_range_and_limit(self):
        self.assertEqual(
            self.ask("GetTreadmillState", ref_id="a1"),
            '{"event":"TreadmillStateUpdated","payload":"{\\"connected\\":true,\\"running\\":false,\\"currentSpeed\\":0,'
            '\\"targetSpeed\\":0,\\"userSpeedLimit\\":10,\\"deviceSpeedRange\\":{\\"min\\":0.5,\\"max\\":10,\\"step\\":0.1},'
            '\\"stepsSupported\\":true,\\"distanceSupported\\":true}","refId":"a1"}')
        self.assertEqual(self.state("SetTargetSpeed", "3.456")["targetSpeed"], 3.46)
        limited = self.state("SetSpeedLimit", "3")
        self.assertEqual([limited["targetSpeed"], limited["userSpeedLimit"]], [3, 3])
        settings = self.app_data / "app_settings.dat"
        wait_until(lambda: settings.exists() and '"treadmill_default_userSpeedLimit":3,' in settings.read_text(), 5,
                   "the limit in the settings file")
        self.assertEqual(self.state("SetTargetSpeed", "99")["targetSpeed"], 3)

        self.client.send(json.dumps({"command": "SetTargetSpeed", "payload": "1e999", "refId": "inf"}))
        self.assertIsNone(self.client.receive(1.0))
        after = self.state()
        self.assertEqual([after["targetSpeed"], after["userSpeedLimit"]], [3, 3])
        self.assertIn("Failed to handle command 'SetTargetSpeed' from websocket client", self.log_text())
        self.assertIn("Command 'SetTargetSpeed' requires a numerical speed value as its payload.", self.log_text())

    def test_malformed_messages_get_no_answer_and_their_log_lines_and_the_connection_goes_on(self):
        junk = "x" * (64 * 1024 - 1)
        for text in ["[1,2]", "not json", junk, '{"command":"settargetspeed"}',
                     '{"command":"SetTargetSpeed","payload":3}', '{"command":"a\\nb\\u001b[31m"}']:
            self.client.send(text)
        answer = json.loads(self.ask("GetStatistics", ref_id="after"))
        self.assertEqual([answer["event"], answer["refId"]], ["StatisticsUpdated", "after"])
        self.assertIsNone(self.client.receive(0.5), "nothing else was answered")

        log = self.log_text()
        client = r"websocket client '?[0-9a-f-]{36}'?"
        for pattern in [
            rf"\[ERROR\] Failed to parse message from {client} \(Not valid JSON\): Message was not a valid JSON object$",
            rf"\[ERROR\] Unknown command 'settargetspeed' received from {client}$",
            rf"\[ERROR\] Failed to parse message from {client}: Error: Message contained an invalid payload$",
            # Client text stays on its line: the line feed and the escape arrive escaped.
            rf"\[ERROR\] Unknown command 'a\\nb\\u\{{1b\}}\[31m' received from {client}$",
        ]:
            self.assertRegex(log, re.compile(pattern, re.MULTILINE))
        not_json = re.findall(rf"Failed to parse message from {client} \(Not valid JSON\): SyntaxError: ", log)
        self.assertEqual(len(not_json), 2, "the text that is no JSON and the junk frame")
        long_lines = [line[:120] for line in log.splitlines() if "[webview" in line and len(line) > 2000]
        self.assertEqual(long_lines, [], "the page's lines quote a client's text only in part")

    def receive_until(self, ref_id):
        """Every text the client gets up to and with the answer that carries `ref_id`."""
        texts = []
        while not texts or json.loads(texts[-1]).get("refId") != ref_id:
            text = self.client.receive()
            self.assertIsNotNone(text, f"no answer with refId {ref_id}; got {texts}")
            texts.append(text)
        return texts

    def test_clients_gone_right_after_subscribing_leave_no_entry_and_pushes_reach_the_one_left(self):
        self.client.send(json.dumps({"command": "EventSubscribe", "payload": json.dumps(["AutoWalkSettingsUpdated"]),
                                     "refId": "kept"}))
        subscribe = json.dumps({"command": "EventSubscribe",
                                "payload": json.dumps(["TreadmillStateUpdated", "StatisticsUpdated"])})
        for _ in range(50):
            gone = Client(f"ws://127.0.0.1:{PORT}/")
            gone.send(subscribe)
            gone.close()
        kept = wait_until(lambda: re.findall(r"Subscribing websocket client '([0-9a-f-]{36})' to 'AutoWalkSettingsUpdated'",
                                             self.log_text()), 10, "the kept client's subscription")[-1]
        wait_until(lambda: self.log_text().count("to 'StatisticsUpdated' event") >= 50, 20, "the 50 subscriptions")
        wait_until(lambda: self.with_services("async (root) => [...root.wsApi.eventSubscriptions.keys()]")[1] == [kept],
                   10, "the kept client's entry alone")
        # Every send the service starts from here on is recorded in the page.
        self.with_services("""async (root) => {
            const api = root.wsApi;
            const send = api.send.bind(api);
            window.__wsSentTo = [];
            api.send = (clientId, text) => { window.__wsSentTo.push(clientId); return send(clientId, text); };
        }""")
        self.client.send(json.dumps({"command": "ToggleAutoWalk", "refId": "push"}))
        texts = [self.client.receive(), self.client.receive()]
        self.assertEqual(sorted(json.loads(t).get("refId", "") for t in texts), ["", "push"], texts)
        self.assertTrue(all(json.loads(t)["event"] == "AutoWalkSettingsUpdated" for t in texts), texts)
        time.sleep(0.5)
        self.assertEqual(self.with_services("async () => window.__wsSentTo")[1], [kept, kept],
                         "the answer and the push, to the client that stayed alone")
        self.client.send(json.dumps({"command": "ToggleAutoWalk", "refId": "back"}))
        self.receive_until("back")

    def test_distances_carry_at_most_three_decimals_after_a_walk(self):
        self.client.send(json.dumps({"command": "EventSubscribe", "payload": json.dumps(["StatisticsUpdated"]),
                                     "refId": "sub"}))
        self.client.send(json.dumps({"command": "SetTargetSpeed", "payload": "6", "refId": "walk"}))
        texts = self.receive_until("walk")
        deadline = time.monotonic() + 4
        while time.monotonic() < deadline:
            text = self.client.receive(0.5)
            if text is not None:
                texts.append(text)
        self.client.send(json.dumps({"command": "SetTargetSpeed", "payload": "0", "refId": "stop"}))
        texts += self.receive_until("stop")
        self.client.send(json.dumps({"command": "GetStatistics", "refId": "stats"}))
        texts += self.receive_until("stats")
        statistics = [text for text in texts if json.loads(text)["event"] == "StatisticsUpdated"]
        self.assertTrue([text for text in statistics if '"refId"' not in text], "a pushed StatisticsUpdated")
        self.assertGreater(json.loads(json.loads(statistics[-1])["payload"])["distance"], 1237.149,
                           "the walk added to the lifetime total")
        for text in statistics:
            with self.subTest(text=text):
                self.assertRegex(json.loads(text)["payload"], r'"distance":\d+(\.\d{1,3})?[,}]')
        wait_until(lambda: self.with_services("async (root) => root.treadmill.state.currentSpeed === 0")[1], 20,
                   "the belt to stop")

    def test_a_page_of_another_origin_is_refused(self):
        with self.assertRaises(websockets.exceptions.InvalidStatusCode) as refused:
            Client(f"ws://127.0.0.1:{PORT}/", origin="http://evil.example")
        self.assertEqual(refused.exception.status_code, 403)


if __name__ == "__main__":
    unittest.main()
