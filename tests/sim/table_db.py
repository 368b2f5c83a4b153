"""HTTP fake of the remote table database, listening on 127.0.0.1 only.

Requests go to <base>/<table>/table/<command> with a JSON body. The fake answers
"getData" (one query payload), "getMultiData" (payloads under "query-<n>") and
"get<Name>List" from calibration trees held per (serial number, frequency), and records
every request it receives. Switches make it answer an error code, status 500 with a JSON
body, a body that is not JSON, or nothing at all; ``raw_reply`` sends a body as given, late,
trickling or framed in any of HTTP's three ways (``raw_sent`` counts what went out).

    with TableDbFake() as fake:
        fake.add_table("SN1", 28, tree)
        os.environ["MONGO_DB_API_URL"] = fake.base_url
"""

from __future__ import annotations

import json
import threading
import time
from collections.abc import Iterable
from dataclasses import dataclass
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

SILENCE_LIMIT_S = 5.0  # a silent request is held at most this long, then dropped


@dataclass
class Request:
    path: str
    command: str
    body: object  # decoded JSON, or the raw text when it was not JSON
    content_type: str


@dataclass
class RawReply:
    """A status 200 reply whose body is `chunks`, sent `delay` seconds after the request with
    `pause` seconds between chunks. Framing: "length" (a Content-Length of `length`), "close"
    (no length: the body ends when the connection closes) or "chunked"."""
    chunks: Iterable[bytes]
    framing: str = "length"
    length: int = 0
    delay: float = 0.0
    pause: float = 0.0


class _Missing(LookupError):
    pass


class TableDbFake:
    def __init__(self):
        self.tables: dict[tuple[str, float], dict] = {}
        self.freq_lists: dict[str, list] = {}
        self.requests: list[Request] = []
        # switches
        self.error: tuple[int, str] | None = None  # reply {"code": n, "message": text}
        self.status_500 = False                   # status 500, JSON body with a code
        self.not_json = False                     # status 200, body that is not JSON
        self.silent = False                       # read the request, never answer
        self.raw_reply: RawReply | None = None    # answer every request with this body
        self.raw_sent = 0                         # bytes of raw_reply bodies sent so far
        self._release = threading.Event()
        self._lock = threading.Lock()
        self._server = ThreadingHTTPServer(("127.0.0.1", 0), self._handler_class())
        self._server.daemon_threads = True
        self._thread = threading.Thread(target=self._server.serve_forever,
                                        kwargs={"poll_interval": 0.05}, daemon=True)

    # ---- life cycle ------------------------------------------------------------------------
    def start(self) -> "TableDbFake":
        self._thread.start()
        return self

    def stop(self) -> None:
        self._release.set()
        self._server.shutdown()
        self._server.server_close()
        self._thread.join(timeout=5)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    @property
    def port(self) -> int:
        return self._server.server_address[1]

    @property
    def base_url(self) -> str:
        return f"http://127.0.0.1:{self.port}/api/db"

    # ---- content ---------------------------------------------------------------------------
    def add_table(self, sn: str, freq, tree: dict) -> None:
        self.tables[(sn, float(freq))] = tree
        self.freq_lists.setdefault(sn, []).append(float(freq))

    def recorded(self) -> list[Request]:
        with self._lock:
            return list(self.requests)

    def clear(self) -> None:
        with self._lock:
            self.requests.clear()

    # ---- answers ---------------------------------------------------------------------------
    def _answer_one(self, payload: dict):
        try:
            tree = self.tables[(payload["sn"], float(payload["frequency"]))]
        except (KeyError, TypeError, ValueError):
            raise _Missing(f"no table for {payload.get('sn')!r} at {payload.get('frequency')!r}")
        category = payload.get("category", "GENERAL")
        node = tree if category == "GENERAL" else tree.get(category)
        if node is None:
            raise _Missing(f"no category {category}")
        data = {}
        for key in payload.get("query", []):
            value = node
            for part in key.split(".") if key else []:
                if not isinstance(value, dict) or part not in value:
                    raise _Missing(f"no entry {key} in {category}")
                value = value[part]
            data[key] = value
        return data

    def _reply(self, command: str, body) -> dict:
        if self.error is not None:
            return {"code": self.error[0], "message": self.error[1]}
        try:
            if command == "getData":
                return {"code": 0, "data": self._answer_one(body)}
            if command == "getMultiData":
                return {"code": 0, "data": {k: self._answer_one(v) for k, v in body.items()}}
            if command.startswith("get") and command.endswith("List"):
                return {"code": 0, "data": sorted(self.freq_lists.get(body.get("sn"), []))}
            if command == "setData":
                return {"code": 0, "data": None}
        except _Missing as e:
            return {"code": 3, "message": str(e)}
        return {"code": 4, "message": f"unknown command {command}"}

    def _handler_class(self):
        fake = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):  # keep test output clean
                pass

            def do_POST(self):
                length = int(self.headers.get("Content-Length") or 0)
                raw = self.rfile.read(length).decode("utf-8", "replace")
                try:
                    body = json.loads(raw)
                except ValueError:
                    body = raw
                command = self.path.rsplit("/", 1)[-1]
                with fake._lock:
                    fake.requests.append(Request(self.path, command, body,
                                                 self.headers.get("Content-Type", "")))
                if fake.raw_reply is not None:
                    self._send_raw(fake.raw_reply)
                    return
                if fake.silent:
                    fake._release.wait(SILENCE_LIMIT_S)
                    self.close_connection = True
                    return
                if fake.not_json:
                    self._send(200, b"<html>gateway error</html>", "text/html")
                elif fake.status_500:
                    self._send(500, json.dumps({"code": 500, "message": "server fault"}).encode())
                else:
                    self._send(200, json.dumps(fake._reply(command, body)).encode())

            def _send(self, status: int, payload: bytes, ctype: str = "application/json"):
                self.send_response(status)
                self.send_header("Content-Type", ctype)
                self.send_header("Content-Length", str(len(payload)))
                self.end_headers()
                self.wfile.write(payload)

            def _send_raw(self, raw: RawReply):
                self.close_connection = True
                if fake._release.wait(raw.delay):
                    return
                chunked = raw.framing == "chunked"
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                if raw.framing == "length":
                    self.send_header("Content-Length", str(raw.length))
                elif chunked:
                    self.send_header("Transfer-Encoding", "chunked")
                self.send_header("Connection", "close")
                self.end_headers()
                try:
                    for chunk in raw.chunks:
                        if fake._release.is_set():
                            return
                        self.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk) if chunked else chunk)
                        with fake._lock:
                            fake.raw_sent += len(chunk)
                        time.sleep(raw.pause)
                    if chunked:
                        self.wfile.write(b"0\r\n\r\n")
                except OSError:  # the client stopped reading
                    pass

        return Handler
