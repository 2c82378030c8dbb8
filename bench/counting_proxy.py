"""A byte- and request-counting HTTP/1.1 proxy for the sync cost figures: it listens on 127.0.0.1 (a free
port), forwards every request to one upstream server and counts, per request, the bytes the client sent
(request line, headers and body as they came over the socket) and the bytes it got back (status line,
headers, body). Bodies stream through in pieces; nothing is held whole.

    proxy = CountingProxy("127.0.0.1", upstream_port); proxy.start()
    … point the client at proxy.url …
    proxy.reset(); … one sync …; proxy.totals()  -> {"requests", "sent", "received", "log"}

The Host header goes upstream as the client wrote it, so a WebDAV MOVE's Destination (an address on the
proxy) matches the host the server sees.
"""
import http.client
import http.server
import socketserver
import threading

HOP_BY_HOP = {"connection", "keep-alive", "proxy-connection", "te", "trailer", "transfer-encoding", "upgrade"}
CHUNK = 64 * 1024


class _Counting:
    """A file wrapper that adds what passes through it to a counter."""

    def __init__(self, f, add):
        self._f = f
        self._add = add

    def read(self, n=-1):
        data = self._f.read(n)
        self._add(len(data))
        return data

    def readline(self, limit=-1):
        data = self._f.readline(limit)
        self._add(len(data))
        return data

    def write(self, data):
        self._add(len(data))
        return self._f.write(data)

    def flush(self):
        return self._f.flush()

    def close(self):
        return self._f.close()

    def __getattr__(self, name):
        return getattr(self._f, name)


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        super().setup()
        self.in_bytes = 0
        self.out_bytes = 0
        self.rfile = _Counting(self.rfile, self._add_in)
        self.wfile = _Counting(self.wfile, self._add_out)
        self.upstream = None

    def _add_in(self, n):
        self.in_bytes += n

    def _add_out(self, n):
        self.out_bytes += n

    def log_message(self, *args):
        pass

    def handle_one_request(self):
        self.in_bytes = self.out_bytes = 0
        super().handle_one_request()
        if getattr(self, "command", None) and self.in_bytes:
            self.server.proxy.count(self.command, self.path, self.in_bytes, self.out_bytes)
        self.command = None

    def finish(self):
        super().finish()
        if self.upstream:
            self.upstream.close()

    def _body(self):
        """The request body as pieces, de-chunked when it came chunked."""
        if "chunked" in (self.headers.get("Transfer-Encoding") or "").lower():
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return
                left = size
                while left:
                    piece = self.rfile.read(min(CHUNK, left))
                    if not piece:
                        return
                    left -= len(piece)
                    yield piece
                self.rfile.readline()
        else:
            left = int(self.headers.get("Content-Length") or 0)
            while left > 0:
                piece = self.rfile.read(min(CHUNK, left))
                if not piece:
                    return
                left -= len(piece)
                yield piece

    def _forward(self):
        proxy = self.server.proxy
        if self.upstream is None:
            self.upstream = http.client.HTTPConnection(proxy.upstream_host, proxy.upstream_port, timeout=600)
        chunked = "chunked" in (self.headers.get("Transfer-Encoding") or "").lower()
        try:
            self.upstream.putrequest(self.command, self.path, skip_host=True, skip_accept_encoding=True)
            for name, value in self.headers.items():
                if name.lower() not in HOP_BY_HOP:
                    self.upstream.putheader(name, value)
            if chunked:
                self.upstream.putheader("Transfer-Encoding", "chunked")
            self.upstream.endheaders()
            for piece in self._body():
                self.upstream.send(b"%x\r\n%s\r\n" % (len(piece), piece) if chunked else piece)
            if chunked:
                self.upstream.send(b"0\r\n\r\n")
            res = self.upstream.getresponse()
        except (OSError, http.client.HTTPException):
            self.upstream.close()
            self.upstream = None
            self.send_error(502)
            return
        self.send_response_only(res.status, res.reason)
        length = res.getheader("Content-Length")
        no_body = self.command == "HEAD" or res.status in (204, 304) or 100 <= res.status < 200
        for name, value in res.getheaders():
            if name.lower() not in HOP_BY_HOP:
                self.send_header(name, value)
        rechunk = not no_body and length is None
        if rechunk:
            self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        if not no_body:
            while True:
                piece = res.read(CHUNK)
                if not piece:
                    break
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece) if rechunk else piece)
            if rechunk:
                self.wfile.write(b"0\r\n\r\n")
        res.close()
        if res.will_close:
            self.upstream.close()
            self.upstream = None
        self.wfile.flush()

    def __getattr__(self, name):
        if name.startswith("do_"):
            return self._forward
        raise AttributeError(name)


class _Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


class CountingProxy:
    def __init__(self, upstream_host, upstream_port):
        self.upstream_host = upstream_host
        self.upstream_port = upstream_port
        self._lock = threading.Lock()
        self._server = _Server(("127.0.0.1", 0), _Handler)
        self._server.proxy = self
        self.port = self._server.server_address[1]
        self.reset()

    @property
    def url(self):
        return "http://127.0.0.1:%d" % self.port

    def start(self):
        threading.Thread(target=self._server.serve_forever, daemon=True).start()

    def stop(self):
        self._server.shutdown()
        self._server.server_close()

    def count(self, method, path, sent, received):
        with self._lock:
            self._requests += 1
            self._sent += sent
            self._received += received
            self._log.append((method, path, sent, received))

    def reset(self):
        with self._lock:
            self._requests = self._sent = self._received = 0
            self._log = []

    def totals(self):
        with self._lock:
            return {"requests": self._requests, "sent": self._sent, "received": self._received,
                    "log": list(self._log)}
