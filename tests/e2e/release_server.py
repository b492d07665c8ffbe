"""A loopback HTTPS server that announces releases for the updater, with its own certificate
authority and minisign keys made for the test. The program the updater may replace is a copy
of quelmo in the test's folder (APPIMAGE), never the build's own program."""
import base64
import json
import shutil
import socket
import ssl
import subprocess
import threading
from pathlib import Path

from harness import quelmo_binary
from http_fixture import LoopbackHttpServer


def _b64(path):
    return base64.b64encode(Path(path).read_bytes()).decode()


class ReleaseServer:
    """Serves /latest.json announcing `version` and /release, the release's bytes signed with
    `signed_by` ("release" for the key the app trusts, anything else for another key)."""

    def __init__(self, folder, version, release=b"#!/bin/sh\nexit 0\n", signed_by="release"):
        self.folder = Path(folder)
        self.folder.mkdir(parents=True, exist_ok=True)
        run = lambda *args: subprocess.run(args, cwd=self.folder, check=True, capture_output=True)
        run("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-days", "2", "-subj", "/CN=E2E CA", "-keyout", "ca.key", "-out", "ca.pem")
        run("openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-subj", "/CN=localhost", "-keyout", "server.key", "-out", "server.csr")
        (self.folder / "san.ext").write_text("subjectAltName=DNS:localhost,IP:127.0.0.1\n")
        run("openssl", "x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
            "-days", "2", "-extfile", "san.ext", "-out", "server.pem")
        for key in {"release", signed_by}:
            run("minisign", "-G", "-W", "-p", f"{key}.pub", "-s", f"{key}.key")
        (self.folder / "release").write_bytes(release)
        run("minisign", "-S", "-s", f"{signed_by}.key", "-t", f"version:{version} e2e release", "-m", "release")
        manifest = json.dumps({"version": version, "notes": "e2e", "pub_date": "2026-12-01T00:00:00Z",
                               "platforms": {"linux-x86_64": {"url": "", "signature": _b64(self.folder / "release.minisig")}}})
        self.version = version
        self.manifest = json.loads(manifest)
        self.requests = []
        self.server = None

    def start(self):
        def answer(path):
            self.requests.append(path)
            return json.dumps(self.manifest).encode() if path == "/latest.json" else (self.folder / "release").read_bytes()

        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(self.folder / "server.pem", self.folder / "server.key")
        self.server = LoopbackHttpServer(answer, tls=context)
        base = f"https://localhost:{self.server.port}"
        self.manifest["platforms"]["linux-x86_64"]["url"] = base + "/release"
        return base + "/latest.json"

    def stop(self):
        if self.server:
            self.server.stop()

    def app_env(self, endpoint, installed):
        """The updater's settings for quelmo, with `installed` as the program it may replace."""
        return {"QUELMO_UPDATER_ENDPOINT": endpoint, "QUELMO_UPDATER_PUBKEY": _b64(self.folder / "release.pub"),
                "QUELMO_UPDATER_CA_FILE": str(self.folder / "ca.pem"), "APPIMAGE": str(installed),
                # As an image's runtime says: the program runs from the image mounted here.
                "APPDIR": str(Path(quelmo_binary()).resolve().parent)}


def program_copy(folder):
    """A copy of quelmo in `folder`, for APPIMAGE."""
    target = Path(folder) / "Quelmo.AppImage"
    target.parent.mkdir(parents=True, exist_ok=True)
    shutil.copy2(quelmo_binary(), target)
    return target


class SilentServer:
    """Accepts connections on the loopback interface and never answers."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.accepted = []
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            self.accepted.append(connection)

    @property
    def port(self):
        return self.listener.getsockname()[1]

    def stop(self):
        self.listener.close()
        for connection in self.accepted:
            connection.close()
