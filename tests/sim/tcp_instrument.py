"""A TCP text instrument on loopback, for the link tests, the benchmarks and the private test
LAN.

The instrument answers each command it receives from a dialogue table: command -> Reply.
A Reply can also misbehave the ways real instruments and networks do (a 0xFF refusal,
silence, a late answer, an empty read, an answer split over several segments, a dropped
connection, bytes that are not UTF-8), so a test states a fault as one table entry.

Families of instruments extend BASE_DIALOGUE with their own command words. A key is a whole
command line or a command word, which then answers that word with any argument; a stateful
set/query pair stores what "SET_X v" sends and answers "QUERY_X" with it:

    QUARN = Dialogue(BASE_DIALOGUE, {"FREQ?": Reply.text("28000")})
    PROBE = Dialogue(BASE_DIALOGUE).pair("SET_LEVEL", "QUERY_LEVEL", initial="0.0")

so a family's dialogue is a table plus a few handlers. `sim.refuse("SET_LEVEL")` makes one
word answer the 0xFF refusal until `sim.refuse("SET_LEVEL", False)`.

`Shapes` make the instrument talk as real ones do besides answering: Nagle on (each answer in
two segments), an echoing console, a status or noise line before each answer, a heartbeat, a
greeting on connect, doubled or late answers, a serial-to-Ethernet bridge whose one device
answers in order on whichever connection is newest, an open prompt after each answer (with
it, or in a write of its own as a status line may come), a pause inside an answer, a steady
slow sender, or writes it ignores. `answered` lists the commands whose answer was
written to a connection still open. Any instrument takes them:
`TcpInstrument(dialogue, shapes=Shapes(nagle=True))`, or `sim.shapes = ...` before the link
connects.

Every simulator listens on its own loopback address (127.x.y.z) and the instruments' port
5025, so tests can run in parallel without sharing a peer. Only loopback is used, except
inside a test's own network namespace (netns_guard.py decides): there the instrument side of
the private test LAN (private_lan.py) serves its veth address.

Run as a program (for C++ tests, benchmarks and the private LAN), it prints
"READY <host> <port>", serves until its standard input closes, and reports what happened on
standard output: "CONNECT", "RECV <hex>", "CLOSE". Its options add entries, pairs and
refused words (see --help).

Every command received stays recorded (`received`, and a WordInstrument's `lines`) for the
test to read back, some 60 to 130 bytes an operation: a long run that samples its own memory
serves the simulator from a process of its own (bench/sim_peer.py), and a parent that reads
the program's report lines drops each one, or the records show up as the library's growth.
"""

from __future__ import annotations

import argparse
import errno
import importlib
import ipaddress
import json
import random
import select
import socket
import sys
import threading
import time
from dataclasses import dataclass, field, replace
from typing import Callable, Mapping, Union

from netns_guard import in_private_netns

INSTRUMENT_PORT = 5025
REFUSAL = b"\xff"

# Bounds that keep a broken test from hanging: no wait in the simulator is longer.
_POLL = 0.05
_MAX_WAIT = 10.0


@dataclass(frozen=True)
class Reply:
    """What the instrument does with one command."""

    data: bytes = b""
    delay: float = 0.0  # seconds before answering: a late reply
    segments: int = 1  # the answer goes out in this many pieces...
    gap: float = 0.05  # ...this far apart
    silent: bool = False  # no answer at all
    drop: bool = False  # close the connection instead of answering
    eof: bool = False  # shut the sending side: every later read on the link is empty
    then_drop: bool = False  # close the connection once the answer is out
    endless: bool = False  # send the answer again and again until the peer stops reading

    @staticmethod
    def text(value: str, terminator: str = "\r\n") -> "Reply":
        return Reply(data=(value + terminator).encode("utf-8"))

    @staticmethod
    def refuse() -> "Reply":
        return Reply(data=REFUSAL)

    def late(self, delay: float) -> "Reply":
        return replace(self, delay=delay)

    def split(self, segments: int, gap: float = 0.05) -> "Reply":
        return replace(self, segments=segments, gap=gap)

    def dropped_after(self) -> "Reply":
        return replace(self, then_drop=True)

    def repeated(self) -> "Reply":
        return replace(self, endless=True)


def mirror(command: bytes) -> Reply:
    """Answers a command with its own text after "= ": lets a test match every reply to its
    command (the command itself would be a console's echo, which answers nothing)."""
    return Reply(data=b"= " + command)


SILENT = Reply(silent=True)
DROP = Reply(drop=True)
EMPTY = Reply(eof=True)  # the end of the stream: the link's reads find nothing more, ever
BLANKS = Reply(data=b"\r\n" * 3).split(3, 0.2)  # three blank replies, each read on its own
INVALID_UTF8 = Reply(data=b"\xc3\x28 bad\r\n")
NAGLE_GAP = 0.001  # seconds between an answer's two segments under Nagle


@dataclass(frozen=True)
class Shapes:
    """What the instrument sends besides its answers, and how."""

    nagle: bool = False  # Nagle left on, each answer written in two segments...
    nagle_gap: float = NAGLE_GAP  # ...this far apart (over a slow path: its round trip)
    echo: bool = False  # a console: each command line comes back before its answer
    status: bytes = b""  # a line written with each answer, ahead of it
    noise: bool = False  # a line that is no text ahead of each answer
    heartbeat: float = 0.0  # a heartbeat line this often, whatever else goes on...
    heartbeat_for: float = _MAX_WAIT  # ...for this long after connecting
    greeting: bytes = b""  # a line sent on each connect, before any answer...
    greeting_delay: float = 0.02  # ...this long after it
    doubled: bool = False  # every answer twice
    late_every: int = 0  # every n-th answer...
    late_by: float = 0.0  # ...this late
    bridge_first: float = 0.0  # > 0: a serial bridge; its device's first answer this late
    prompt: bytes = b""  # written after each answer, without a line end ("> ")
    trickle: int = 0  # > 0: each answer sent this many bytes at a time...
    trickle_gap: float = 0.002  # ...this far apart: a steady slow sender
    ignore_every: int = 0  # every n-th command is read and never answered
    pause_before: bytes = b""  # each answer held back before the last of these bytes in it...
    pause: float = 0.0  # ...this long: a console printing as it measures, a late closing brace
    after: bytes = b""  # a status line or an open prompt after each answer, in a write of its own...
    after_every: int = 1  # ...after every n-th answer only...
    after_late: float = 0.0  # ...this long after it, before the next command is read


BRIDGE_STEP = 0.002  # seconds a bridge's device takes over each command after its first


HEARTBEAT = b"HB ok\r\n"
STATUS = b"STATUS idle\r\n"
NOISE = b"\x8f\xfe\r\n"

class Stateful:
    """A handler that reads or writes the instrument's stored values: called with the raw
    command, the text after the command word, and the instrument's value store."""

    def __init__(self, handle: Callable[[bytes, str, dict], Reply]):
        self.handle = handle


Handler = Union[Reply, Callable[[bytes], Reply], Stateful]
ACCEPTED = Reply(data=b"\x00")  # an integer reply of 0: the instrument took the setting


def _word_and_argument(key: str) -> tuple[str, str]:
    word, _, argument = key.partition(" ")
    return word, argument


class Dialogue(dict):
    """Command line or command word (without terminator) -> Reply, a function of the raw
    command, or a Stateful handler. A whole line wins over its word."""

    def __init__(self, parent: Mapping[str, Handler] | None = None,
                 entries: Mapping[str, Handler] | None = None):
        super().__init__(parent or {})
        self.update(entries or {})

    def pair(self, set_word: str, query_word: str, initial: str = "",
             ack: Reply = ACCEPTED) -> "Dialogue":
        """ "set_word v" stores v (answering `ack`), "query_word" answers the stored text."""
        def store(_command: bytes, argument: str, values: dict) -> Reply:
            values[set_word] = argument
            return ack

        def answer(_command: bytes, _argument: str, values: dict) -> Reply:
            return Reply.text(values.get(set_word, initial))
        self[set_word] = Stateful(store)
        self[query_word] = Stateful(answer)
        return self

    def answer(self, command: bytes, default: Reply, values: dict | None = None,
               refused: frozenset = frozenset()) -> Reply:
        key = command.rstrip(b"\r\n").decode("utf-8", "surrogateescape")
        word, argument = _word_and_argument(key)
        if word in refused:
            return Reply.refuse()
        handler = self.get(key, self.get(command, self.get(word, default)))
        if isinstance(handler, Stateful):
            return handler.handle(command, argument, values if values is not None else {})
        return handler(command) if callable(handler) else handler


# What every instrument of the family answers.
BASE_DIALOGUE = Dialogue(entries={
    "*IDN?": Reply.text("ORV,SIM-TCP,SIM0001,1.0.0"),
    "VER?": Reply.text("1.2.11"),
})


def _may_serve(host: str) -> bool:
    """Loopback anywhere; any other address only inside a test's private network namespace,
    so that no simulator ever answers on the machine's real interfaces."""
    try:
        loopback = ipaddress.ip_address(host).is_loopback
    except ValueError:  # a name, not an address
        loopback = False
    return loopback or in_private_netns()


def _random_loopback() -> str:
    return "127.%d.%d.%d" % (random.randrange(1, 255), random.randrange(0, 256),
                             random.randrange(2, 255))


@dataclass
class _Log:
    connections: int = 0
    received: list = field(default_factory=list)
    answered: int = 0  # replies written whole, for a test that must know one is on its way
    answers: list = field(default_factory=list)  # the commands answered, on an open connection
    lock: threading.Lock = field(default_factory=threading.Lock)
    listeners: list = field(default_factory=list)


class TcpInstrument:
    """A simulated instrument serving one loopback address in background threads.

    framing "line" takes one command per line (ending in LF, CR before it optional);
    "chunk" takes whatever one read brings as one command, for byte-string commands;
    "block" is "line" where a command may carry an IEEE 488.2 block, taken whole.
    """

    def __init__(self, dialogue: Mapping[str, Handler] | None = None, host: str | None = None,
                 port: int = INSTRUMENT_PORT, framing: str = "line",
                 default: Handler = Reply.refuse(), shapes: Shapes = Shapes()):
        self.dialogue = Dialogue(dialogue if dialogue is not None else BASE_DIALOGUE)
        self.shapes = shapes
        self._answers = 0  # answers written, for the shapes that count them
        self._device = threading.Lock()  # a bridge's one device answers one command at a time
        self._newest: socket.socket | None = None  # where a bridge sends what its device says
        self._writing: dict = {}  # connection -> its lock: lines never interleave
        self._greeted: dict = {}  # connection -> set once its greeting is out
        self.default = default
        self.values: dict = {}  # what the stateful pairs stored, per instrument
        self._refused: frozenset = frozenset()
        self.framing = framing
        self._log = _Log()
        self._stop = threading.Event()
        self._threads: list[threading.Thread] = []
        self._conns: list[socket.socket] = []
        self._listener = self._bind(host, port)
        self.host, self.port = self._listener.getsockname()[:2]

    # -- lifecycle -------------------------------------------------------------------------

    @staticmethod
    def _bind(host: str | None, port: int) -> socket.socket:
        if host and not _may_serve(host):
            raise ValueError(f"{host} is no loopback address and this is no private test "
                             "network namespace: the simulator serves loopback only")
        for _ in range(50):
            address = host or _random_loopback()
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            try:
                s.bind((address, port))
            except OSError as e:
                s.close()
                if host is None and e.errno == errno.EADDRINUSE:
                    continue  # another test run holds that address: take the next
                raise
            s.listen(8)
            s.settimeout(_POLL)
            return s
        raise RuntimeError("no free loopback address for the simulator")

    def start(self) -> "TcpInstrument":
        self._spawn(self._accept_loop)
        return self

    def stop(self) -> None:
        self._stop.set()
        for t in list(self._threads):
            t.join(_MAX_WAIT)
        self._listener.close()
        with self._log.lock:
            for c in self._conns:
                c.close()

    def refuse_connections(self) -> None:
        """Stops listening at once, as an instrument that went down: new connections are
        refused from here on; stop() still ends the open ones."""
        try:
            self._listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def __enter__(self) -> "TcpInstrument":
        return self.start()

    def __exit__(self, *exc) -> None:
        self.stop()

    def _spawn(self, target, *args) -> None:
        t = threading.Thread(target=target, args=args, daemon=True)
        self._threads.append(t)
        t.start()

    def refuse(self, word: str, on: bool = True) -> None:
        """Answer every command with this word by the 0xFF refusal (or stop doing so)."""
        self._refused = self._refused | {word} if on else self._refused - {word}

    # -- what happened ---------------------------------------------------------------------

    @property
    def connections(self) -> int:
        with self._log.lock:
            return self._log.connections

    @property
    def received(self) -> list[bytes]:
        with self._log.lock:
            return list(self._log.received)

    def on_event(self, listener: Callable[[str, bytes], None]) -> None:
        self._log.listeners.append(listener)

    @property
    def answered(self) -> list[bytes]:
        """The commands whose answer was written to a connection the peer still held."""
        with self._log.lock:
            return list(self._log.answers)

    def wait_received(self, count: int, timeout: float = 2.0) -> list[bytes]:
        """The commands received once there are `count` of them (or the time is up)."""
        deadline = time.monotonic() + min(timeout, _MAX_WAIT)
        while len(self.received) < count and time.monotonic() < deadline:
            time.sleep(0.005)
        return self.received

    def wait_answered(self, count: int, timeout: float = 2.0) -> bool:
        """Whether `count` replies were written whole within `timeout` seconds."""
        deadline = time.monotonic() + min(timeout, _MAX_WAIT)
        while time.monotonic() < deadline:
            with self._log.lock:
                if self._log.answered >= count:
                    return True
            time.sleep(0.005)
        return False

    def _event(self, kind: str, data: bytes = b"") -> None:
        with self._log.lock:
            if kind == "CONNECT":
                self._log.connections += 1
            elif kind == "RECV":
                self._log.received.append(data)
            elif kind == "ANSWERED":
                self._log.answered += 1
        for listener in self._log.listeners:
            listener(kind, data)

    # -- serving ---------------------------------------------------------------------------

    def _accept_loop(self) -> None:
        while not self._stop.is_set():
            try:
                conn, _ = self._listener.accept()
            except socket.timeout:
                continue
            except OSError:
                self._stop.wait(_POLL)  # no longer listening: nothing to accept until stop()
                continue
            if not self.shapes.nagle:
                conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            conn.settimeout(_POLL)
            with self._log.lock:
                self._conns.append(conn)
                self._writing[conn] = threading.Lock()
                self._newest = conn
            self._event("CONNECT")
            self._spawn(self._serve, conn)
            if self.shapes.greeting:
                self._greeted[conn] = threading.Event()
                self._spawn(self._greet, conn)
            if self.shapes.heartbeat:
                self._spawn(self._beat, conn)

    def _serve(self, conn: socket.socket) -> None:
        pending = b""
        try:
            while not self._stop.is_set():
                try:
                    chunk = conn.recv(65536)
                except socket.timeout:
                    continue
                if not chunk:
                    break
                pending += chunk
                commands, pending = self._split(pending)
                for command in commands:
                    self._event("RECV", command)
                    reply = self.dialogue.answer(command, self.default, self.values, self._refused)
                    if not self._respond(conn, command, reply):
                        return
                    self._event("ANSWERED", command)
        except OSError:
            pass
        finally:
            conn.close()
            self._event("CLOSE")

    def _split(self, pending: bytes) -> tuple[list[bytes], bytes]:
        if self.framing == "chunk":
            return [pending], b""
        if self.framing == "block":
            return split_block_commands(pending)
        lines = pending.split(b"\n")
        return [line + b"\n" for line in lines[:-1]], lines[-1]

    # -- shapes ----------------------------------------------------------------------------

    def _write(self, conn: socket.socket, *lines: bytes) -> None:
        """Writes whole lines, in one segment, or each in two under Nagle; nothing else the
        instrument sends comes between them."""
        with self._writing.get(conn, threading.Lock()):
            if not self.shapes.nagle:
                conn.sendall(b"".join(lines))
                return
            for data in lines:
                conn.sendall(data[:len(data) // 2])
                time.sleep(self.shapes.nagle_gap)
                conn.sendall(data[len(data) // 2:])

    def _greet(self, conn: socket.socket) -> None:
        if not self._stop.wait(self.shapes.greeting_delay):
            self._quietly(self._write, conn, self.shapes.greeting)
        self._greeted[conn].set()

    def _beat(self, conn: socket.socket) -> None:
        end = time.monotonic() + self.shapes.heartbeat_for
        while (not self._stop.wait(self.shapes.heartbeat) and conn.fileno() != -1
               and time.monotonic() < end):
            self._quietly(self._write, conn, HEARTBEAT)

    @staticmethod
    def _quietly(write, *args) -> None:
        try:
            write(*args)
        except OSError:  # the connection is gone: nothing to say on it
            pass

    def _respond(self, conn: socket.socket, command: bytes, reply: Reply) -> bool:
        """Sends what goes with the answer, then the answer; False when the connection is
        to end."""
        if conn in self._greeted:  # an instrument ready only once it has greeted
            self._greeted[conn].wait(_MAX_WAIT)
        if not self.shapes.bridge_first:
            return self._answer(conn, command, reply)
        with self._device:  # the device behind the bridge takes one command at a time
            busy = self.shapes.bridge_first if self._answers == 0 else BRIDGE_STEP
            if self._stop.wait(busy):
                return True
            with self._log.lock:
                newest = self._newest
            try:
                self._answer(newest, command, reply)
            except OSError:  # the bridge lost that connection too
                pass
            return True

    def _ahead(self, command: bytes) -> list[bytes]:
        """The lines that come before an answer."""
        shapes = self.shapes
        return ([command] if shapes.echo else []) + ([shapes.status] if shapes.status else []) + (
            [NOISE] if shapes.noise else [])

    def _answer(self, conn: socket.socket, command: bytes, reply: Reply) -> bool:
        """Sends the reply; False when the connection is to end."""
        if reply.drop:
            conn.shutdown(socket.SHUT_RDWR)
            return False
        if reply.eof:
            conn.shutdown(socket.SHUT_WR)
            return True
        self._answers += 1
        shapes = self.shapes
        if shapes.ignore_every and self._answers % shapes.ignore_every == 0:
            return True
        if shapes.late_every and self._answers % shapes.late_every == 0:
            reply = reply.late(shapes.late_by)
        ahead = self._ahead(command)
        data = reply.data * 2 if shapes.doubled else reply.data
        if reply.silent or reply.delay or reply.segments > 1:
            if ahead:
                self._write(conn, *ahead)
            ahead = []
        if reply.silent or self._stop.wait(min(reply.delay, _MAX_WAIT)):
            return True
        if _peer_gone(conn):  # a late answer: the peer gave up the connection meanwhile
            return True
        pieces, gap = self._pieces_of(data, reply)
        for i, piece in enumerate(pieces):
            if i and self._stop.wait(min(gap, _MAX_WAIT)):
                return True
            prompt = [shapes.prompt] if shapes.prompt and i == len(pieces) - 1 else []
            self._write(conn, *ahead, piece, *prompt)  # a console writes its prompt with it
            ahead = []
        if shapes.after and self._answers % shapes.after_every == 0:
            if self._stop.wait(min(shapes.after_late, _MAX_WAIT)):
                return True
            self._write(conn, shapes.after)  # under Nagle, held until the answer is acknowledged
        if data and not reply.silent:
            with self._log.lock:
                self._log.answers.append(command)
        if reply.endless:
            # Ends when the peer stops reading (the send times out) or after _MAX_WAIT.
            deadline = time.monotonic() + _MAX_WAIT
            while reply.data and not self._stop.is_set() and time.monotonic() < deadline:
                conn.sendall(reply.data)
        if reply.then_drop:
            conn.shutdown(socket.SHUT_RDWR)
            return False
        return True


    def _pieces_of(self, data: bytes, reply: Reply) -> tuple[list[bytes], float]:
        """The writes an answer goes out in, and the pause between two of them."""
        shapes = self.shapes
        if shapes.trickle:
            pieces = [data[i:i + shapes.trickle] for i in range(0, len(data), shapes.trickle)]
            return pieces, shapes.trickle_gap
        cut = data.rfind(shapes.pause_before) if shapes.pause_before else -1
        if cut > 0:
            return [data[:cut], data[cut:]], shapes.pause
        return _pieces(data, reply.segments), reply.gap


def _peer_gone(conn: socket.socket) -> bool:
    """Whether the peer has closed its end: nothing written now would reach it."""
    try:
        ready = select.select([conn], [], [], 0)[0]
        return bool(ready) and conn.recv(1, socket.MSG_PEEK) == b""
    except OSError:
        return True


def _block_end(pending: bytes, start: int) -> int | None:
    """Where the definite-length block at `start` ("#", digit d, d digits n, n bytes) ends;
    None while it has not arrived whole, -1 when no block starts there."""
    digits = pending[start + 1:start + 2]
    if not digits:
        return None
    if not digits.isdigit() or digits == b"0":
        return -1
    d = int(digits)
    count = pending[start + 2:start + 2 + d]
    if len(count) < d:
        return None
    if not count.isdigit():
        return -1
    end = start + 2 + d + int(count)
    return end if len(pending) >= end else None


def split_block_commands(pending: bytes) -> tuple[list[bytes], bytes]:
    """Commands ending in LF, where a command whose word is followed by " #" carries an
    IEEE 488.2 block taken whole, whatever bytes it holds, then its line ending."""
    commands = []
    while True:
        line_end = pending.find(b"\n")
        head = pending.find(b" #")
        if head != -1 and (line_end == -1 or head < line_end):
            block_end = _block_end(pending, head + 1)
            if block_end is None:
                break
            if block_end >= 0:
                line_end = pending.find(b"\n", block_end)
        if line_end == -1:
            break
        commands.append(pending[:line_end + 1])
        pending = pending[line_end + 1:]
    return commands, pending


def read_block(command: bytes) -> bytes:
    """The data of the definite-length block a command carries."""
    start = command.index(b" #") + 1
    digits = int(command[start + 1:start + 2])
    count = int(command[start + 2:start + 2 + digits])
    data_start = start + 2 + digits
    return command[data_start:data_start + count]


def _pieces(data: bytes, count: int) -> list[bytes]:
    if not data:
        return [b""]
    count = max(1, min(count, len(data) or 1))
    size = -(-len(data) // count)
    return [data[i:i + size] for i in range(0, len(data), size)] or [b""]


class WordInstrument:
    """A stateful instrument: each command word goes to a handler of its own, a function of
    the instrument and the text after the word, listed in the subclass's `handlers`. A word
    without a handler is refused with 0xFF; `refuse(word)` refuses one word, `silence(word)`
    leaves it unanswered, `close_on(word)` closes the connection instead of answering it;
    `lines` logs every command line received, in order. Handlers run under the instrument's
    lock, one command at a time.

    With `serve` true the instrument serves its own loopback address (use it as a context
    manager or start()/stop()); `dialogue()` hands its words to another TcpInstrument.
    """

    handlers: Mapping[str, Callable[..., Reply]] = {}

    def __init__(self, host: str | None = None, serve: bool = True):
        self.lines: list[str] = []
        self._refused: set[str] = set()
        self._silent: set[str] = set()
        self._closing: set[str] = set()
        self._lock = threading.Lock()
        self.tcp = TcpInstrument(Dialogue(), host=host, default=self.dispatch) if serve else None
        if self.tcp:
            self.host, self.port = self.tcp.host, self.tcp.port

    def start(self):
        self.tcp.start()
        return self

    def stop(self) -> None:
        self.tcp.stop()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc) -> None:
        self.stop()

    def dialogue(self) -> Dialogue:
        return Dialogue(entries={word: self.dispatch for word in self.handlers})

    def refuse(self, word: str, on: bool = True) -> None:
        with self._lock:
            (self._refused.add if on else self._refused.discard)(word)

    def silence(self, word: str, on: bool = True) -> None:
        with self._lock:
            (self._silent.add if on else self._silent.discard)(word)

    def close_on(self, word: str, on: bool = True) -> None:
        with self._lock:
            (self._closing.add if on else self._closing.discard)(word)

    def clear(self) -> None:
        with self._lock:
            self.lines.clear()

    def dispatch(self, command: bytes) -> Reply:
        line = command.rstrip(b"\r\n").decode("utf-8", "replace")
        word, _, argument = line.partition(" ")
        with self._lock:
            self.lines.append(line)
            if word in self._refused:
                return Reply.refuse()
            if word in self._silent:
                return SILENT
            if word in self._closing:
                return DROP
            handler = self.handlers.get(word)
            return self.answer(word, handler(self, argument)) if handler else Reply.refuse()

    def answer(self, word: str, reply: Reply) -> Reply:
        """The reply that goes out for `word`; a subclass may replace it."""
        return reply


def attribute_query(attribute: str, terminator: str = "\r\n"):
    """A read handler: no argument, answers the instrument's attribute as text."""
    def handle(instrument: WordInstrument, argument: str) -> Reply:
        if argument:
            return Reply.refuse()
        return Reply.text(str(getattr(instrument, attribute)), terminator)
    return handle


# -- program form: for C++ tests and benchmarks ---------------------------------------------

def _reply_from_json(spec: dict) -> Reply:
    data = bytes.fromhex(spec["hex"]) if "hex" in spec else spec.get("text", "").encode()
    data = data * spec.get("repeat", 1) + spec.get("end", "").encode()
    return Reply(data=data, delay=spec.get("delay", 0.0), segments=spec.get("segments", 1),
                 gap=spec.get("gap", 0.05), silent=spec.get("silent", False),
                 drop=spec.get("drop", False), eof=spec.get("eof", False))


# Family dialogues the program can start from: the module in this folder that builds each.
FAMILIES = {
    "beamformer": "beamformer",
    "box": "converter_box",
    "trillcell": "trillcell",
    "slot_module": "slot_module",
}


def _family_dialogue(family: str | None, fw: str | None) -> Dialogue:
    if family is None:
        return BASE_DIALOGUE
    # Run as a program, this file is __main__: the family module must share its classes.
    sys.modules.setdefault("tcp_instrument", sys.modules[__name__])
    module = importlib.import_module(FAMILIES[family])
    return module.dialogue(**({"fw": fw} if fw else {}))


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", help="loopback address (default: a free 127.x.y.z); another "
                        "address only inside a test's private network namespace")
    parser.add_argument("--port", type=int, default=INSTRUMENT_PORT)
    parser.add_argument("--framing", choices=("line", "chunk", "block"), default="line")
    parser.add_argument("--quiet", action="store_true", help="no report lines after READY")
    parser.add_argument("--mirror", action="store_true",
                        help='answer a command outside the dialogue with its text after "= "')
    parser.add_argument("--shapes", default="{}",
                        help='JSON: Shapes fields, e.g. {"nagle": true, "greeting": "hi\\r\\n"}')
    parser.add_argument("--dialogue", default="{}",
                        help='JSON: {"CMD or WORD": {"text"|"hex", "repeat", "end", "delay", '
                             '"segments", "gap", "silent", "drop", "eof"}}, added to the base '
                             'dialogue ("repeat" times the text, then "end")')
    parser.add_argument("--pairs", default="[]",
                        help='JSON: [["SET_WORD", "QUERY_WORD", "initial text"], ...]')
    parser.add_argument("--refuse", default="", help="comma-separated words refused with 0xFF")
    parser.add_argument("--family", choices=sorted(FAMILIES),
                        help="start from an instrument family's dialogue (tests/sim/<family>.py)")
    parser.add_argument("--fw", help="the family instrument's firmware version")
    args = parser.parse_args(argv)
    extra = {k: _reply_from_json(v) for k, v in json.loads(args.dialogue).items()}
    dialogue = Dialogue(_family_dialogue(args.family, args.fw), extra)
    for set_word, query_word, *initial in json.loads(args.pairs):
        dialogue.pair(set_word, query_word, *initial)

    out_lock = threading.Lock()

    def report(kind: str, data: bytes) -> None:
        with out_lock:
            print(kind + (" " + data.hex() if kind == "RECV" else ""), flush=True)

    try:
        shapes = {k: v.encode() if isinstance(v, str) else v
                  for k, v in json.loads(args.shapes).items()}
        sim = TcpInstrument(dialogue, host=args.host, port=args.port, framing=args.framing,
                            default=mirror if args.mirror else Reply.refuse(),
                            shapes=Shapes(**shapes))
    except ValueError as err:
        parser.error(str(err))
    for word in filter(None, args.refuse.split(",")):
        sim.refuse(word)
    if not args.quiet:
        sim.on_event(report)
    with sim:
        with out_lock:
            print("READY %s %d" % (sim.host, sim.port), flush=True)
        sys.stdin.read()  # until the parent closes our input (or goes away)
    return 0


if __name__ == "__main__":
    sys.exit(main())
