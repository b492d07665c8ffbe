"""A small HTTP server on the loopback interface for the scenarios and the benchmarks."""
import http.server
import socketserver
import threading


class LoopbackHttpServer:
    """Answers GET on 127.0.0.1, at a port of the system's choosing, each request on a thread of
    its own, from the moment it is made until `stop`. `answer(path)` gives the body, or the body
    and a dict of further headers; the status is always 200. `tls` (an ssl.SSLContext) makes it
    HTTPS; `http11` keeps connections open between requests; `backlog` is the listen queue."""

    def __init__(self, answer, tls=None, http11=False, backlog=5):
        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1" if http11 else "HTTP/1.0"

            def do_GET(self):
                answered = answer(self.path)
                body, headers = answered if isinstance(answered, tuple) else (answered, {})
                self.send_response(200)
                for name, value in headers.items():
                    self.send_header(name, value)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
            daemon_threads = True
            request_queue_size = backlog

        self.server = Server(("127.0.0.1", 0), Handler)
        if tls is not None:
            self.server.socket = tls.wrap_socket(self.server.socket, server_side=True)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    @property
    def port(self):
        return self.server.server_address[1]

    def stop(self):
        self.server.shutdown()
        self.server.server_close()
