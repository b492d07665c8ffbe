"""The WebSocket API server as outside programs and the UI see it.

The real core (quelmo-console) runs as a child process and is driven through its command lines;
clients are Python `websockets` connections and raw sockets on 127.0.0.1 where the bytes on the
wire are compared.
"""
import asyncio
import base64
import json
import os
import queue
import re
import socket
import struct
import subprocess
import sys
import threading
import time
import unittest

import websockets

CONSOLE = os.path.join(os.environ["QUELMO_BINARY_DIR"], "tests/tools/quelmo-console")
ID_FORM = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")

PORT_EVENT = "web-socket-server-port-updated-event"
STATUS_EVENT = "web-socket-server-status-updated-event"
CONNECTED = "web-socket-client-connected-event"
RECEIVED = "web-socket-received-message-event"
DISCONNECTED = "web-socket-client-disconnected-event"


class Console:
    """quelmo-console as a child process: answers, events and log lines, each read on its own."""

    def __init__(self, debug=False):
        self.proc = subprocess.Popen([CONSOLE] + (["--debug"] if debug else []), stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, bufsize=1)
        self.answers = queue.Queue()
        self.changed = threading.Condition()
        self.events = []
        self.log = []
        threading.Thread(target=self._read_stdout, daemon=True).start()
        threading.Thread(target=self._read_stderr, daemon=True).start()

    def _read_stdout(self):
        for line in self.proc.stdout:
            value = json.loads(line)
            if "event" in value:
                # The WebSocket server's own events; other modules report too (headset
                # tracking its status every few seconds).
                if not value["event"].startswith("web-socket-"):
                    continue
                with self.changed:
                    self.events.append(value)
                    self.changed.notify_all()
            else:
                self.answers.put(value)

    def _read_stderr(self):
        for line in self.proc.stderr:
            with self.changed:
                self.log.append(line.rstrip("\n"))
                self.changed.notify_all()

    def send(self, cmd, args=None):
        self.proc.stdin.write(json.dumps({"cmd": cmd, "args": args or {}}) + "\n")
        self.proc.stdin.flush()

    def answer(self, timeout=20):
        return self.answers.get(timeout=timeout)

    def call(self, cmd, args=None, timeout=20):
        self.send(cmd, args)
        return self.answer(timeout)

    async def acall(self, cmd, args=None):
        """The same from a test's event loop, which keeps serving its clients meanwhile."""
        return await asyncio.to_thread(self.call, cmd, args)

    def take_events(self, name=None):
        """Takes every event received so far (of one name, when given)."""
        with self.changed:
            taken = [e for e in self.events if name is None or e["event"] == name]
            self.events = [e for e in self.events if e not in taken]
        return taken

    def wait_events(self, name, count, timeout=10):
        """Takes `count` events of that name, in order, waiting for them."""
        deadline = time.monotonic() + timeout
        with self.changed:
            while sum(e["event"] == name for e in self.events) < count:
                left = deadline - time.monotonic()
                if left <= 0 or not self.changed.wait(left):
                    raise AssertionError(f"{count} {name} expected, got {self.events}")
            taken = [e for e in self.events if e["event"] == name][:count]
            for e in taken:
                self.events.remove(e)
        return [e["payload"] for e in taken]

    async def await_events(self, name, count, timeout=10):
        return await asyncio.to_thread(self.wait_events, name, count, timeout)

    def log_lines(self, text):
        with self.changed:
            return [line for line in self.log if text in line]

    def wait_log(self, text, count=1, timeout=10):
        deadline = time.monotonic() + timeout
        with self.changed:
            while len([line for line in self.log if text in line]) < count:
                left = deadline - time.monotonic()
                if left <= 0 or not self.changed.wait(left):
                    raise AssertionError(f"{count} log lines with {text!r} expected:\n" + "\n".join(self.log))
            return [line for line in self.log if text in line]

    async def await_log(self, text, count=1, timeout=10):
        return await asyncio.to_thread(self.wait_log, text, count, timeout)

    def close(self):
        """Ends the console as the UI does; a fault found on the way out (a sanitizer's report, say)
        shows as its exit code."""
        self.proc.stdin.close()
        code = self.proc.wait(timeout=20)
        if code != 0:
            raise AssertionError(f"quelmo-console ended with {code}:\n" + "\n".join(self.log[-40:]))


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class RawClient:
    """A WebSocket client written out by hand, to see the exact bytes of each frame."""

    def __init__(self, reader, writer):
        self.reader, self.writer = reader, writer

    @classmethod
    async def connect(cls, port, headers=()):
        reader, writer = await asyncio.open_connection("127.0.0.1", port)
        key = base64.b64encode(os.urandom(16)).decode()
        lines = [f"GET /any/path?x=1 HTTP/1.1", f"Host: 127.0.0.1:{port}", "Upgrade: websocket",
                 "Connection: Upgrade", f"Sec-WebSocket-Key: {key}", "Sec-WebSocket-Version: 13"]
        lines += [f"{name}: {value}" for name, value in headers]
        writer.write(("\r\n".join(lines) + "\r\n\r\n").encode())
        head = (await reader.readuntil(b"\r\n\r\n")).decode()
        client = cls(reader, writer)
        client.status = int(head.split(" ")[1])
        client.head = head
        return client

    def send(self, opcode, payload=b""):
        mask = os.urandom(4)
        assert len(payload) < 126
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        self.writer.write(bytes([0x80 | opcode, 0x80 | len(payload)]) + mask + masked)

    async def frame(self, timeout=10):
        """One whole frame as it came: header and payload."""
        head = await asyncio.wait_for(self.reader.readexactly(2), timeout)
        length = head[1] & 0x7F
        extra = b""
        if length == 126:
            extra = await self.reader.readexactly(2)
            length = struct.unpack(">H", extra)[0]
        return head + extra + await asyncio.wait_for(self.reader.readexactly(length), timeout)

    async def answer_close(self):
        """Reads the server's close frame, answers it and waits for the end of the connection."""
        frame = await self.frame()
        self.send(0x8)
        rest = await asyncio.wait_for(self.reader.read(), 10)
        self.writer.close()
        return frame, rest


class Lifecycle(unittest.TestCase):
    def setUp(self):
        self.console = Console()

    def tearDown(self):
        self.console.close()

    def start(self, port):
        """Starts the server; the answer and the port and status events that came with it."""
        answer = self.console.call("ws_start_server", {"port": port})
        events = [(e["event"], e["payload"]) for e in self.console.take_events()]
        return answer, events

    def test_start_stop_and_getters_follow_the_status(self):
        c = self.console
        self.assertEqual(c.call("ws_get_server_status"), {"result": "Stopped"})
        self.assertEqual(c.call("ws_get_server_port"), {"result": 0})

        port = free_port()
        self.assertEqual(self.start(port), ({"result": None}, [(PORT_EVENT, port), (STATUS_EVENT, "Started")]))
        c.wait_log(f"[quelmo_lib::ws][INFO] Websocket server listening on: 127.0.0.1:{port}")
        self.assertEqual(self.start(port + 1), ({"error": "AlreadyStarted"}, []))
        self.assertEqual(c.call("ws_get_server_port"), {"result": port})

        self.assertEqual(c.call("ws_stop_server"), {"result": None})
        self.assertEqual(c.take_events(), [{"event": STATUS_EVENT, "payload": "Stopped"}])
        c.wait_log("[quelmo_lib::ws][INFO] Stopping websocket server")
        self.assertEqual(c.call("ws_stop_server"), {"error": "NotStarted"})
        self.assertEqual(c.take_events(), [])
        self.assertEqual(c.call("ws_get_server_port"), {"result": port})

    def test_a_port_held_by_another_listener_fails_until_a_stop(self):
        c = self.console
        with socket.socket() as other:
            other.bind(("127.0.0.1", 0))
            other.listen()
            taken = other.getsockname()[1]
            self.assertEqual(self.start(taken),
                             ({"error": "BindingFailed"}, [(PORT_EVENT, taken), (STATUS_EVENT, "BindingFailed")]))
            c.wait_log(f"[quelmo_lib::ws][ERROR] Websocket server failed to bind to address (127.0.0.1:{taken}): "
                       "Address already in use")
            self.assertEqual(c.call("ws_get_server_status"), {"result": "BindingFailed"})
            self.assertEqual(c.call("ws_get_server_port"), {"result": taken})
            self.assertEqual(self.start(free_port()), ({"error": "AlreadyStarted"}, []))
            self.assertEqual(c.call("ws_stop_server"), {"result": None})
            self.assertEqual(c.take_events(), [{"event": STATUS_EVENT, "payload": "Stopped"}])
            self.assertEqual(c.call("ws_stop_server"), {"error": "NotStarted"})

    def test_stop_then_start_at_once_on_the_same_port(self):
        c = self.console
        port = free_port()
        self.assertEqual(self.start(port)[0], {"result": None})

        async def connected_client_then_restart():
            async with websockets.connect(f"ws://127.0.0.1:{port}") as client:
                await c.await_events(CONNECTED, 1)
                # The start follows the stop's answer at once: the port is free by then.
                answers = [await c.acall("ws_stop_server"), await c.acall("ws_start_server", {"port": port})]
                await client.wait_closed()
                return answers

        self.assertEqual(asyncio.run(connected_client_then_restart()), [{"result": None}, {"result": None}])
        self.assertEqual(c.call("ws_get_server_status"), {"result": "Started"})

        async def reaches():
            async with websockets.connect(f"ws://127.0.0.1:{port}"):
                await c.await_events(CONNECTED, 1)
        asyncio.run(reaches())

    def test_port_zero_reports_the_port_the_system_picked(self):
        c = self.console
        answer, events = self.start(0)
        self.assertEqual(answer, {"result": None})
        self.assertEqual([name for name, _ in events], [PORT_EVENT, STATUS_EVENT])
        port = events[0][1]
        self.assertNotEqual(port, 0)
        self.assertEqual(events[1][1], "Started")
        self.assertEqual(c.call("ws_get_server_port"), {"result": port})
        c.wait_log(f"Websocket server listening on: 127.0.0.1:{port}")

        async def reaches():
            async with websockets.connect(f"ws://127.0.0.1:{port}"):
                await c.await_events(CONNECTED, 1)
        asyncio.run(reaches())

    def test_a_port_that_is_no_u16_is_refused_before_anything_runs(self):
        prefix = "invalid args `port` for command `ws_start_server`: "
        cases = [
            ({"port": 70000}, "invalid value: integer `70000`, expected u16"),
            ({"port": -1}, "invalid value: integer `-1`, expected u16"),
            ({"port": 1.5}, "invalid type: floating point `1.5`, expected u16"),
            ({"port": "80"}, 'invalid type: string "80", expected u16'),
        ]
        for args, detail in cases:
            with self.subTest(args=args):
                self.assertEqual(self.console.call("ws_start_server", args), {"error": prefix + detail})
        self.assertEqual(self.console.take_events(), [])
        self.assertEqual(self.console.call("ws_get_server_status"), {"result": "Stopped"})


class Clients(unittest.TestCase):
    def setUp(self):
        self.console = Console(debug=True)
        self.port = free_port()
        self.assertEqual(self.console.call("ws_start_server", {"port": self.port}), {"result": None})
        self.console.take_events()

    def tearDown(self):
        self.console.close()

    def url(self):
        return f"ws://127.0.0.1:{self.port}"

    def test_one_client_talks_with_the_ui(self):
        c = self.console

        async def scenario():
            async with websockets.connect(self.url()) as client:
                [connected] = await c.await_events(CONNECTED, 1)
                client_id = connected["client_id"]
                self.assertRegex(client_id, ID_FORM)

                for text in ["hello", " {x}\n", "ü 😀"]:
                    await client.send(text)
                    self.assertEqual(await c.await_events(RECEIVED, 1), [{"client_id": client_id, "message": text}])
                await c.await_log(f"[DEBUG] Received WS message from client '{client_id}': \" {{x}}\\n\"")

                self.assertEqual(await c.acall("ws_send_message", {"clientId": client_id, "msg": "pong"}),
                                 {"result": None})
                self.assertEqual(await client.recv(), "pong")

                # Empty and binary messages are refused; pings and pongs are protocol.
                invalid = f"[ERROR] Received invalid WS message from client '{client_id}'"
                pong = await client.ping(b"p")
                await asyncio.wait_for(pong, 10)
                await client.pong(b"q")
                await client.send("")
                await client.send(b"\x01\x02")
                await c.await_log(invalid, 2)
                await client.send("after")
                self.assertEqual(await c.await_events(RECEIVED, 1), [{"client_id": client_id, "message": "after"}])
                self.assertEqual(len(c.log_lines(invalid)), 2)

                local_port = client.transport.get_extra_info("sockname")[1]
                client.transport.abort()
                self.assertEqual(await c.await_events(DISCONNECTED, 1), [{"client_id": client_id}])
                [line] = await c.await_log("Error during websocket connection")
                self.assertIn(f"[ERROR] Error during websocket connection (127.0.0.1:{local_port}): ", line)
                return client_id

        client_id = asyncio.run(scenario())
        self.assertEqual(c.take_events(RECEIVED), [])
        for gone in [client_id, "no-such-client"]:
            self.assertEqual(c.call("ws_send_message", {"clientId": gone, "msg": "x"}),
                             {"error": f"Client '{gone}' not found"})

    def test_sent_messages_are_single_unmasked_text_frames(self):
        c = self.console

        async def scenario():
            client = await RawClient.connect(self.port)
            self.assertEqual(client.status, 101)
            self.assertNotIn("Sec-WebSocket-Protocol", client.head)
            [connected] = await c.await_events(CONNECTED, 1)
            for text, wire in [("pong", "81 04 70 6f 6e 67"), ("", "81 00")]:
                self.assertEqual(await c.acall("ws_send_message", {"clientId": connected["client_id"], "msg": text}),
                                 {"result": None})
                self.assertEqual((await client.frame()).hex(" "), wire)
            client.send(0x8)  # the client closes first
            self.assertEqual((await client.frame()).hex(" "), "88 02 03 e8")
            self.assertEqual(await asyncio.wait_for(client.reader.read(), 10), b"")
            client.writer.close()
            await c.await_events(DISCONNECTED, 1)
            await c.await_log(f"[INFO] Websocket connection closed for client '{connected['client_id']}'")

        asyncio.run(scenario())

    def test_a_request_that_is_no_upgrade_gets_no_client(self):
        with socket.create_connection(("127.0.0.1", self.port)) as plain:
            plain.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
            self.assertTrue(plain.recv(4096).startswith(b"HTTP/1.1 400"))
        self.console.wait_log("[ERROR] Error during websocket handshake: ")
        self.console.wait_log("[INFO] New websocket connection on '127.0.0.1:")
        self.assertEqual(self.console.take_events(), [])

    def test_only_local_pages_or_programs_may_connect(self):
        c = self.console

        async def scenario():
            for origin in [None, "http://localhost:5173", "http://127.0.0.1:8080"]:
                async with websockets.connect(self.url(), origin=origin):
                    await c.await_events(CONNECTED, 1)
                await c.await_events(DISCONNECTED, 1)
            refused = ["http://evil.example", "null", "http://localhost.evil.example"]
            for origin in refused:
                with self.assertRaises(websockets.InvalidStatusCode) as caught:
                    await websockets.connect(self.url(), origin=origin)
                self.assertEqual(caught.exception.status_code, 403)
            twice = await RawClient.connect(self.port, [("Origin", "http://localhost"), ("Origin", "http://localhost")])
            self.assertEqual(twice.status, 403)
            self.assertEqual(await asyncio.wait_for(twice.reader.read(), 10), b"")
            warnings = await c.await_log("[WARN] Refused websocket handshake from '127.0.0.1:", 4)
            for origin in refused:
                self.assertTrue(any(line.endswith(f'for origin "{origin}"') for line in warnings), origin)
            self.assertTrue(warnings[3].endswith('for origin "http://localhost", "http://localhost"'))
            self.assertEqual(c.take_events(), [])
            async with websockets.connect(self.url()):
                await c.await_events(CONNECTED, 1)

        asyncio.run(scenario())

    def test_a_hundred_clients_at_once(self):
        c = self.console
        count = 100

        async def scenario():
            clients = await asyncio.gather(*[RawClient.connect(self.port) for _ in range(count)])
            ids = [e["client_id"] for e in await c.await_events(CONNECTED, count)]
            self.assertEqual(len(set(ids)), count)

            # Each client says who it is, so its id is known from its message.
            for n, client in enumerate(clients):
                client.send(0x1, f"client {n}".encode())
            received = await c.await_events(RECEIVED, count)
            by_text = {r["message"]: r["client_id"] for r in received}
            self.assertEqual(sorted(by_text), sorted(f"client {n}" for n in range(count)))
            self.assertEqual(sorted(by_text.values()), sorted(ids))

            # A broadcast is one send per client, all under way together.
            for client_id in ids:
                c.send("ws_send_message", {"clientId": client_id, "msg": "to all"})
            answers = [await asyncio.to_thread(c.answer) for _ in ids]
            self.assertEqual(answers, [{"result": None}] * count)
            frames = await asyncio.gather(*[client.frame() for client in clients])
            self.assertEqual(set(frames), {bytes([0x81, 6]) + b"to all"})

            closing = asyncio.gather(*[client.answer_close() for client in clients])
            self.assertEqual(await c.acall("ws_disconnect_clients"), {"result": None})
            # The registry is empty as soon as the command answers.
            for client_id in ids:
                c.send("ws_send_message", {"clientId": client_id, "msg": "late"})
            late = [await asyncio.to_thread(c.answer) for _ in ids]
            self.assertEqual(late, [{"error": f"Client '{i}' not found"} for i in ids])
            closed = await c.await_log("[INFO] Closed WS connection for client '", count)
            self.assertEqual(sorted(closed_id(line) for line in closed), sorted(ids))
            for frame, rest in await closing:
                self.assertEqual(frame.hex(" "), "88 00")
                self.assertEqual(rest, b"")
            gone = await c.await_events(DISCONNECTED, count)
            self.assertEqual(sorted(g["client_id"] for g in gone), sorted(ids))

        asyncio.run(scenario())


class QuietClients(unittest.TestCase):
    """What standard clients do in normal use writes no Error line."""

    def setUp(self):
        self.console = Console(debug=True)
        self.port = free_port()
        self.assertEqual(self.console.call("ws_start_server", {"port": self.port}), {"result": None})

    def tearDown(self):
        self.console.close()

    def errors(self):
        # The server's own lines (the console runs without an mDNS helper, which the OSC module
        # reports).
        return self.console.log_lines("[quelmo_lib::ws][ERROR]")

    def test_a_client_that_pings_and_closes_cleanly(self):
        c = self.console

        async def scenario():
            async with websockets.connect(f"ws://127.0.0.1:{self.port}/") as client:
                [connected] = await c.await_events(CONNECTED, 1)
                await asyncio.wait_for(await client.ping(b"keepalive"), 10)
                await c.await_log(f"[DEBUG] Received WS ping from client '{connected['client_id']}'")
                await client.send("hello")
                await c.await_events(RECEIVED, 1)
            await c.await_events(DISCONNECTED, 1)
            await c.await_log("[INFO] Websocket connection closed for client ")

        asyncio.run(scenario())
        self.assertEqual(self.errors(), [])

    def test_disconnect_answers_before_clients_that_never_answer_the_close(self):
        c = self.console

        async def scenario():
            clients = await asyncio.gather(*[RawClient.connect(self.port) for _ in range(3)])
            ids = [e["client_id"] for e in await c.await_events(CONNECTED, 3)]
            asked = time.monotonic()
            self.assertEqual(await c.acall("ws_disconnect_clients"), {"result": None})
            # Far below the close limit (5 s), which only bounds the wait for the answers.
            self.assertLess(time.monotonic() - asked, 1.0)
            closed = await c.await_log("[INFO] Closed WS connection for client '", 3)
            self.assertEqual(sorted(closed_id(line) for line in closed), sorted(ids))
            for client in clients:
                self.assertEqual((await client.frame()).hex(" "), "88 00")
            # The clients never answer: each connection ends at the close limit, quietly.
            gone = await c.await_events(DISCONNECTED, 3, timeout=10)
            self.assertEqual(sorted(g["client_id"] for g in gone), sorted(ids))
            for client in clients:
                client.writer.close()

        asyncio.run(scenario())
        self.assertEqual(self.errors(), [])


def closed_id(line):
    return line.split("client '")[1].rstrip("'")


if __name__ == "__main__":
    unittest.main(testRunner=unittest.TextTestRunner(stream=sys.stdout, verbosity=2))
