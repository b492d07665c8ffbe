"""WebSocket peers for the scenarios, on Debian's python3-websockets: a client that talks to the
app's API, and fake XSOverlay and OVR Toolkit servers on their fixed loopback ports. A fake
takes its port only for its own run and says so clearly when another program holds it."""
import asyncio
import threading
import time

import websockets


def _run_loop(loop):
    loop.run_forever()
    loop.close()


class Client:
    """One connection to the app's WebSocket API, driven from the test's thread."""

    def __init__(self, url, **options):
        self.loop = asyncio.new_event_loop()
        threading.Thread(target=_run_loop, args=(self.loop,), daemon=True).start()
        async def connect():
            return await websockets.connect(url, max_size=None, **options)
        try:
            self.ws = self._run(connect(), 10)
        except BaseException:
            self.loop.call_soon_threadsafe(self.loop.stop)
            raise

    def _run(self, coroutine, timeout):
        return asyncio.run_coroutine_threadsafe(coroutine, self.loop).result(timeout)

    def send(self, text):
        self._run(self.ws.send(text), 10)

    def receive(self, timeout=5.0):
        """The next text the app sends, or None when nothing comes within `timeout`."""
        async def receive():
            try:
                return await asyncio.wait_for(self.ws.recv(), timeout)
            except asyncio.TimeoutError:
                return None
        return self._run(receive(), timeout + 5)

    def close(self):
        try:
            self._run(self.ws.close(), 10)
        finally:
            self.loop.call_soon_threadsafe(self.loop.stop)


def connect_when_up(url, timeout=15.0):
    """A Client once the app's server accepts connections."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            return Client(url)
        except OSError:
            if time.monotonic() > deadline:
                raise AssertionError(f"the app's WebSocket API at {url} did not come up") from None
            time.sleep(0.2)


class FakeOverlay:
    """A WebSocket server on 127.0.0.1:<port> that records each connection's path and every
    text frame it receives, as (time.monotonic(), text)."""

    def __init__(self, name, port):
        self.name = name
        self.port = port
        self.paths = []
        self.connected_at = []
        self.frames = []
        self.server = None
        self.loop = asyncio.new_event_loop()
        threading.Thread(target=_run_loop, args=(self.loop,), daemon=True).start()

    async def _serve(self, ws, path):
        self.paths.append(path)
        self.connected_at.append(time.monotonic())
        try:
            async for message in ws:
                self.frames.append((time.monotonic(), message))
        except websockets.exceptions.ConnectionClosed:
            pass  # the app ended without a close handshake

    def start(self):
        async def start():
            return await websockets.serve(self._serve, "127.0.0.1", self.port)
        try:
            self.server = asyncio.run_coroutine_threadsafe(start(), self.loop).result(10)
        except OSError as error:
            raise RuntimeError(f"the fake {self.name} needs 127.0.0.1:{self.port}, which another program "
                               f"holds ({error}); end it and run the test again") from None
        return self

    def stop(self):
        """Ends the server; each open connection gets a close frame."""
        if self.server is None:
            return

        async def stop():
            self.server.close()
            await self.server.wait_closed()
        asyncio.run_coroutine_threadsafe(stop(), self.loop).result(10)
        self.server = None

    def end(self):
        self.stop()
        self.loop.call_soon_threadsafe(self.loop.stop)
