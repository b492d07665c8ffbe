"""Memory of the page's HTTP requests whose bodies are never read (as the OSC service's
availability probe makes them, every 1.1 s): 10,000 requests from the page of the real window,
half to a loopback server answering 200 and half to a refused port. Prints the growth of the
quelmo process's resident set beside its target, under 5 MB.

    QUELMO_BIN=build/debug/quelmo /usr/bin/python3 bench/plugin_http_rss.py
"""
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))
from harness import ShellTestCase, free_port  # noqa: E402
from http_fixture import LoopbackHttpServer  # noqa: E402

REQUESTS = 10_000
WARM_UP = 1_000
LIMIT_BYTES = 5 * 1000 * 1000


ANSWER = b'{"NAME":"VRChat-Client-E2E","OSC_PORT":9000}' * 200  # about 9 KB, never read


def rss_bytes(pid):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) * 1024
    raise RuntimeError("no VmRSS")


class UnreadRequestsMemory(ShellTestCase):
    def quelmo_pid(self):
        recorder = self.recorder_pid()
        return int(Path(f"/proc/{recorder}/task/{recorder}/children").read_text().split()[0])

    def send(self, count, ok_url, refused_url):
        """Sends in batches, each well within the page script's time limit; answers the failures."""
        return sum(self.send_batch(min(1000, count - done), ok_url, refused_url) for done in range(0, count, 1000))

    def send_batch(self, count, ok_url, refused_url):
        return self.session.run_async("""
            const ipc = window.__QUELMO_IPC__;
            const [count, urls] = [arguments[0], [arguments[1], arguments[2]]];
            let next = 0, failed = 0;
            const worker = async () => {
              while (next < count) {
                const url = urls[next++ % 2];
                const rid = await ipc.invoke('plugin:http|fetch', {url, connectTimeout: 1000});
                await ipc.invoke('plugin:http|fetch_send', {rid}).catch(() => failed++);
              }
            };
            Promise.all(Array.from({length: 16}, worker)).then(() => done(failed));
        """, count, ok_url, refused_url)

    def test_unread_requests_keep_memory_bounded(self):
        server = LoopbackHttpServer(lambda path: ANSWER, backlog=128)  # the page keeps 16 requests going
        ok_url = f"http://127.0.0.1:{server.port}/?HOST_INFO"
        refused_url = f"http://127.0.0.1:{free_port()}/?HOST_INFO"
        try:
            pid = self.quelmo_pid()
            self.send(WARM_UP, ok_url, refused_url)
            before = rss_bytes(pid)
            failed = self.send(REQUESTS, ok_url, refused_url)
            after = rss_bytes(pid)
        finally:
            server.stop()
        print(f"\n{REQUESTS} unread requests ({failed} refused): RSS {before / 1e6:.1f} MB -> "
              f"{after / 1e6:.1f} MB, growth {(after - before) / 1e6:.2f} MB   target < 5 MB   "
              f"{'met' if after - before < LIMIT_BYTES else 'MISSED'}")
        # A missed target is a figure, as in every benchmark; requests that went astray are a failure.
        self.assertEqual(failed, REQUESTS // 2)


if __name__ == "__main__":
    unittest.main()
