"""What the page sends cannot take the shell's plug-ins out of their bounds: a payload that is
not an object is refused and the app goes on; loopback requests never go through a proxy; a
request is let go when its send fails, when its body is read, when the page lets it go, and when
its window holds too many; a body is read only up to 1 MiB, decoded."""
import gzip
import socket
import threading
import unittest

from harness import ShellTestCase, free_port, quelmo_binary
from http_fixture import LoopbackHttpServer

MIB = 1 << 20


def answer(path):
    if path == "/exact":
        return b"x" * MIB
    if path == "/big":
        return b"x" * (MIB + 1)
    if path == "/gzip":  # about 2 KB on the wire, 2 MiB decoded
        return gzip.compress(b"\0" * (2 * MIB)), {"Content-Encoding": "gzip"}
    return b'{"NAME":"e2e"}'


class RecordingProxy:
    """A listener on 127.0.0.1 that counts the connections made to it and answers none."""

    def __init__(self):
        self.connections = 0
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            self.connections += 1
            connection.close()


class NotAnObjectTest(ShellTestCase):
    # One operation of every plug-in group, and the three that used to end the program or a task.
    OPERATIONS = [
        "plugin:window|monitor_from_point", "plugin:websocket|send", "plugin:notification|notify",
        "plugin:websocket|connect", "plugin:app|version", "plugin:event|emit", "plugin:dialog|message",
        "plugin:fs|read_text_file", "plugin:http|fetch", "plugin:http|fetch_send", "plugin:image|new",
        "plugin:log|log", "plugin:menu|new", "plugin:opener|open_url", "plugin:os|platform",
        "plugin:path|resolve_directory", "plugin:process|exit", "plugin:resources|close", "plugin:tray|new",
        "plugin:updater|check", "plugin:usage|record", "plugin:webview|create_webview_window",
        "plugin:window|set_closable", "plugin:notification|is_permission_granted",
    ]

    def test_a_payload_that_is_not_an_object_is_refused_and_the_app_goes_on(self):
        answers = self.session.run_async("""
            const ipc = window.__QUELMO_IPC__;
            (async () => {
              const answers = [];
              for (const op of arguments[0])
                for (const payload of [null, 7, [1, 2]])
                  answers.push(await ipc.invoke(op, payload).then(v => [op, 'ok', v], e => [op, 'err', e]));
              return answers;
            })().then(done);
        """, self.OPERATIONS)
        self.assertEqual(len(answers), 3 * len(self.OPERATIONS))
        for op, outcome, value in answers:
            self.assertEqual([outcome, value], ["err", "missing or invalid argument"], op)
        self.assertEqual(self.invoke("plugin:app|version")[0], "ok")
        self.assertEqual(self.exit_codes(), [])


class LoopbackHttpTest(ShellTestCase):
    @classmethod
    def session_env(cls):
        # Only quelmo's own HTTP client gets the proxy: WebKitWebDriver, and GIO in quelmo (which
        # carries the automation), would reach the window through it too.
        cls.proxy = RecordingProxy()
        address = f"http://127.0.0.1:{cls.proxy.port}"
        variables = " ".join(f"{name}={address}" for name in ("http_proxy", "HTTP_PROXY", "ALL_PROXY", "all_proxy"))
        program = cls.tmp / "quelmo-behind-proxy"
        program.write_text(f'#!/bin/sh\nexport {variables} no_proxy= NO_PROXY= GIO_USE_PROXY_RESOLVER=dummy\nexec "{quelmo_binary()}" "$@"\n')
        program.chmod(0o755)
        return {"QUELMO_E2E_BIN": str(program)}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.server = LoopbackHttpServer(answer, http11=True)
        cls.base = f"http://127.0.0.1:{cls.server.port}"

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.server.stop()
        cls.proxy.listener.close()

    def page(self, body, *args):
        """Runs `body` (statements of an async function with `ipc`, `fetch(url)` answering the rid
        after its head, and `read(rid)`) in the page; returns what it returns."""
        return self.session.run_async("""
            const ipc = window.__QUELMO_IPC__;
            const fetch = async (url) => {
              const rid = await ipc.invoke('plugin:http|fetch', {url});
              await ipc.invoke('plugin:http|fetch_send', {rid});
              return rid;
            };
            const read = (rid) => ipc.invoke('plugin:http|fetch_read_body', {rid})
              .then(b => ['ok', b.length], e => ['err', e]);
            (async () => {""" + body + """})().then(done, e => done(['thrown', String(e)]));
        """, *args)

    def test_loopback_requests_never_go_through_a_proxy(self):
        got = self.page("""
            const rid = await fetch(arguments[0]);
            return await ipc.invoke('plugin:http|fetch_read_body', {rid});
        """, self.base + "/?HOST_INFO")
        self.assertEqual(bytes(got), b'{"NAME":"e2e"}')
        self.assertEqual(self.proxy.connections, 0)

    def test_a_request_is_let_go_after_a_failed_send_a_read_or_a_release(self):
        got = self.page("""
            const [base, refused] = arguments;
            const failed = await ipc.invoke('plugin:http|fetch', {url: refused});
            const sent = await ipc.invoke('plugin:http|fetch_send', {rid: failed}).then(() => 'sent', () => 'failed');
            const readOnce = await fetch(base);
            const first = await read(readOnce);
            const released = await fetch(base);
            await ipc.invoke('plugin:http|fetch_cancel', {rid: released});
            return [sent, await read(failed), first, await read(readOnce), await read(released)];
        """, self.base + "/", f"http://127.0.0.1:{free_port()}/")
        unknown = ["err", "unknown request id"]
        self.assertEqual(got, ["failed", unknown, ["ok", 14], unknown, unknown])

    def test_a_window_holds_a_bounded_number_of_unread_requests(self):
        got = self.page("""
            const rids = [];
            for (let i = 0; i < 70; i++) rids.push(await fetch(arguments[0]));
            const answers = [];
            for (const rid of rids) answers.push(await read(rid));
            return answers;
        """, self.base + "/")
        unknown = ["err", "unknown request id"]
        self.assertEqual(got, [unknown] * 6 + [["ok", 14]] * 64)  # the oldest idle ones gave way

    def test_a_body_is_read_up_to_one_mebibyte_decoded(self):
        got = self.page("""
            const answers = [];
            for (const path of ['/exact', '/big', '/gzip']) answers.push(await read(await fetch(arguments[0] + path)));
            return answers;
        """, self.base)
        too_large = ["err", f"the response is larger than {MIB} bytes"]
        self.assertEqual(got, [["ok", MIB], too_large, too_large])


if __name__ == "__main__":
    unittest.main()
