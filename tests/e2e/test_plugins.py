"""The shell's plug-in operations from the page of the real window: files in the app's folder,
a question answered by a person (xdotool), and HTTP to the loopback interface."""
import http.server
import socketserver
import subprocess
import threading
import time
import unittest
from pathlib import Path

from harness import ShellTestCase, wait_until
from release_server import ReleaseServer

ASK_TITLE = "Quelmo e2e question"


class LoopbackServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


class Handler(http.server.BaseHTTPRequestHandler):
    release_slow = threading.Event()
    slow_answered = threading.Event()

    def do_GET(self):
        if self.path == "/slow":  # answers when the test releases it
            Handler.release_slow.wait(20)
            self.send_response(200)
            self.send_header("Content-Length", "0")
            self.end_headers()
            Handler.slow_answered.set()
            return
        if self.path.startswith("/silent"):
            time.sleep(30)  # never answers while the test runs
            return
        if self.path in ("/moved", "/away"):
            self.send_response(302)
            self.send_header("Location", "/?HOST_INFO" if self.path == "/moved" else "http://192.168.1.5:9/")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        status = 204 if self.path.startswith("/empty") else 200
        body = b"" if status == 204 else b'{"NAME":"e2e"}'
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class PluginsTest(ShellTestCase):
    def call(self, cmd, payload=None):
        return self.invoke(cmd, payload or {})

    def test_write_read_and_rename_round_trip_in_app_data(self):
        at = lambda name, **more: {"path": name, "baseDir": "AppData", **more}
        self.assertEqual(self.call("plugin:fs|mkdir", at("", recursive=True)), ["ok", None])
        self.assertEqual(self.call("plugin:fs|write_text_file", at("app_settings.dat.tmp", contents='{"v":1}')),
                         ["ok", None])
        self.assertEqual(self.call("plugin:fs|rename", {"oldPath": "app_settings.dat.tmp", "oldPathBaseDir": "AppData",
                                                        "newPath": "app_settings.dat", "newPathBaseDir": "AppData"}),
                         ["ok", None])
        self.assertEqual(self.call("plugin:fs|read_text_file", at("app_settings.dat")), ["ok", '{"v":1}'])
        on_disk = Path(self.env["XDG_DATA_HOME"]) / "app.quelmo.desktop" / "app_settings.dat"
        self.assertEqual(on_disk.read_text(), '{"v":1}')
        self.assertEqual(self.call("plugin:fs|exists", at("app_settings.dat.tmp")), ["ok", False])
        self.assertEqual(self.call("plugin:fs|read_text_file", {"path": "/etc/passwd"}),
                         ["err", "forbidden path: /etc/passwd"])

    def test_a_question_answered_yes_resolves_true(self):
        self.session.run("""
            window.__answer = undefined;
            window.__QUELMO_IPC__.invoke('plugin:dialog|ask', {message: 'Proceed?', title: arguments[0]})
              .then(v => window.__answer = ['ok', v], e => window.__answer = ['err', e]);
        """, ASK_TITLE)
        display = {"DISPLAY": self.env["DISPLAY"]}
        window = wait_until(lambda: subprocess.run(["xdotool", "search", "--name", ASK_TITLE], env=display,
                                                   capture_output=True, text=True).stdout.split(), 10, "the dialog")
        subprocess.run(["xdotool", "windowfocus", "--sync", window[0], "key", "--clearmodifiers", "Return"],
                       env=display, check=True, timeout=10)
        self.assertEqual(wait_until(lambda: self.session.run("return window.__answer"), 10, "the answer"),
                         ["ok", True])

    def test_http_to_the_loopback_interface(self):
        server = LoopbackServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        base = f"http://127.0.0.1:{server.server_address[1]}"
        try:
            for path, status, body in [("/?HOST_INFO", 200, list(b'{"NAME":"e2e"}')), ("/empty", 204, []),
                                       ("/moved", 200, list(b'{"NAME":"e2e"}')),
                                       ("/away", "err", "url not allowed on the configured scope: http://192.168.1.5:9/")]:
                with self.subTest(path):
                    result = self.session.run_async("""
                        const ipc = window.__QUELMO_IPC__;
                        (async () => {
                          const rid = await ipc.invoke('plugin:http|fetch', {url: arguments[0], connectTimeout: 1000});
                          const head = await ipc.invoke('plugin:http|fetch_send', {rid});
                          const body = await ipc.invoke('plugin:http|fetch_read_body', {rid});
                          return [head.status, body];
                        })().then(done, e => done(['err', e]));  // redirects inside the scope only
                    """, base + path)
                    self.assertEqual(result, [status, body])
            # A request that waits for an answer ends when the page cancels it.
            cancelled = self.session.run_async("""
                const ipc = window.__QUELMO_IPC__;
                (async () => {
                  const rid = await ipc.invoke('plugin:http|fetch', {url: arguments[0]});
                  const head = ipc.invoke('plugin:http|fetch_send', {rid});
                  setTimeout(() => ipc.invoke('plugin:http|fetch_cancel', {rid}), 300);
                  return await head;
                })().then(v => done(['ok', v]), e => done(['err', e]));
            """, base + "/silent")
            self.assertEqual(cancelled, ["err", "cancelled"])
            self.assertEqual(self.call("plugin:http|fetch", {"url": "http://192.168.1.5:9001/?HOST_INFO"}),
                             ["err", "url not allowed on the configured scope: http://192.168.1.5:9001/?HOST_INFO"])
        finally:
            server.shutdown()
            server.server_close()

    def test_an_answer_reaches_only_the_page_that_asked(self):
        server = LoopbackServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        base = f"http://127.0.0.1:{server.server_address[1]}"
        Handler.release_slow.clear()
        Handler.slow_answered.clear()
        try:
            # The page asks for something slow and is replaced before the answer comes.
            asked_id = self.session.run_async("""
                const ipc = window.__QUELMO_IPC__;
                (async () => {
                  for (let i = 0; i < 1000; i++) ipc.on('e2e-id', () => {});  // ids the new page will reach
                  const rid = await ipc.invoke('plugin:http|fetch', {url: arguments[0]});
                  const id = ipc.on('e2e-id', () => {}) + 1;
                  ipc.invoke('plugin:http|fetch_send', {rid}).catch(() => {});
                  return id;
                })().then(done);
            """, base + "/slow")
            self.session.navigate(self.session.url())
            self.wait_for_view()
            # The new page's request with the same id waits for a server that stays silent.
            rid = self.session.run_async("""
                const ipc = window.__QUELMO_IPC__;
                (async () => {
                  const rid = await ipc.invoke('plugin:http|fetch', {url: arguments[1]});
                  while (ipc.on('e2e-id', () => {}) < arguments[0] - 1) {}
                  window.__answer = 'pending';
                  ipc.invoke('plugin:http|fetch_send', {rid})
                    .then(v => window.__answer = ['ok', v], e => window.__answer = ['err', e]);
                  return rid;
                })().then(done);
            """, asked_id, base + "/silent")
            Handler.release_slow.set()
            self.assertTrue(Handler.slow_answered.wait(10), "the old page's request was never answered")
            time.sleep(1)  # for its answer to come back through the shell
            self.assertEqual(self.session.run("return window.__answer"), "pending")
            self.assertEqual(self.call("plugin:http|fetch_cancel", {"rid": rid}), ["ok", None])
        finally:
            server.shutdown()
            server.server_close()


if __name__ == "__main__":
    unittest.main()


class UpdateTest(ShellTestCase):
    """A signed newer release from a loopback TLS server replaces the installed program, which
    then starts with the same arguments."""

    @classmethod
    def session_env(cls):
        # The "new release": a program that records how it was started.
        cls.marker = cls.tmp / "relaunched.txt"
        cls.release_bytes = f'#!/bin/sh\nprintf "%s\\n" "$0" "$@" > "{cls.marker}"\n'.encode()
        cls.releases = ReleaseServer(cls.tmp / "keys", "9.0.0", release=cls.release_bytes)
        cls.installed = cls.tmp / "install" / "Quelmo.AppImage"
        cls.installed.parent.mkdir()
        cls.installed.write_text("old program")
        cls.installed.chmod(0o755)
        return cls.releases.app_env(cls.releases.start(), cls.installed)

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.releases.stop()

    def test_a_newer_release_is_installed_at_start_and_started(self):
        # The page's update check at start finds the release, installs it, and about a second
        # later the app ends and starts the installed program with its arguments.
        lines = wait_until(lambda: self.marker.exists() and self.marker.read_text().splitlines(), 30, "the relaunch")
        self.assertEqual(lines, [str(self.installed), "--debug"])
        self.assertEqual(self.installed.read_bytes(), self.release_bytes)
        self.assertEqual(self.installed.stat().st_mode & 0o777, 0o755)
        self.assertEqual(sorted(p.name for p in self.installed.parent.iterdir()), ["Quelmo.AppImage"])
        for line in ["Found available update: v9.0.0", "Installed the update at", "Update installed, relaunching app..."]:
            self.assertIn(line, self.log_text())


def websocket_peer(sock):
    """A small WebSocket peer for one connection: echoes the first text frame, then closes
    with 4001 "bye"."""
    import base64
    import hashlib
    import struct
    request = b""
    while b"\r\n\r\n" not in request:
        request += sock.recv(4096)
    key = next(line.split(b":", 1)[1].strip() for line in request.split(b"\r\n")
               if line.lower().startswith(b"sec-websocket-key"))
    accept = base64.b64encode(hashlib.sha1(key + b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11").digest())
    sock.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n")
    head = sock.recv(2)
    length = head[1] & 0x7F
    if length == 126:
        length = struct.unpack(">H", sock.recv(2))[0]
    mask = sock.recv(4)
    data = b""
    while len(data) < length:
        data += sock.recv(length - len(data))
    text = bytes(b ^ mask[i % 4] for i, b in enumerate(data))
    sock.sendall(bytes([0x81, len(text)]) + text)
    reason = struct.pack(">H", 4001) + b"bye"
    sock.sendall(bytes([0x88, len(reason)]) + reason)
    time.sleep(1)
    sock.close()


class WebSocketTest(ShellTestCase):
    def test_frames_reach_the_calling_page_in_order(self):
        import socket
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        threading.Thread(target=lambda: websocket_peer(listener.accept()[0]), daemon=True).start()
        frames = self.session.run_async("""
            const ipc = window.__QUELMO_IPC__;
            const frames = [];
            const name = 'quelmo://channel/e2e-ws';
            ipc.on(name, e => {
              frames.push(e.payload);
              if (e.payload.type === 'Close') done(frames);
            });
            ipc.invoke('plugin:event|listen', {event: name})
              .then(() => ipc.invoke('plugin:websocket|connect', {url: arguments[0], onMessage: name}))
              .then(id => ipc.invoke('plugin:websocket|send', {id, message: {type: 'Text', data: 'hello overlay'}}))
              .catch(e => done(['err', e]));
        """, f"ws://127.0.0.1:{listener.getsockname()[1]}/?client=Quelmo")
        listener.close()
        self.assertEqual(frames, [{"type": "Text", "data": "hello overlay"},
                                  {"type": "Close", "data": {"code": 4001, "reason": "bye"}}])
