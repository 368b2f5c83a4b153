"""The instrument boot loader's TFTP peer, for the transfer tests, the benchmark and the LAN
example.

It takes a write request of "hello.txt" as the boot loader does: the request must carry
exactly the options blksize 512, tsize and md5, in that order; it answers from a transfer ID
of its own, acknowledges each block (a repeated block again, without storing it twice) and,
once the short last block arrived, checks the size against tsize and the MD5 of what arrived
against md5. Everything it sees and does is recorded as report lines:

    WRQ <hex>            the request as received (one line per request, resends included)
    OACK <hex>           the option acknowledgement sent
    LOST <block>         an ACK it did not send (fault "lose-ack")
    DUP <block>          a block that arrived again
    CLIENT-ERROR <code> <message>
    STRANGER-GOT <hex>   what the client sent to the stranger (fault "stranger")
    PROBLEM <text>       something the boot loader would refuse
    LAST <block> <length>  the block that ended the transfer
    RECEIVED <size> <md5>
    RESULT ok|refused

Faults, one per loader: "error" (an ERROR packet answers the request), "silence" (no answer
at all), "lose-ack" (the ACK of block 2 is not sent the first time), "ack0" (ACK 0 instead of
an OACK), "echo-md5" (the OACK names md5 too), "blksize8" (the OACK lowers the block size to
8), "stranger" (after block 1, a third socket sends the client an ACK).

It serves loopback, or any address inside a test's own network namespace. Run as a program
(for C++ tests), it prints "READY <host> <port>", serves until its standard input closes and
then prints its report.
"""

from __future__ import annotations

import argparse
import hashlib
import ipaddress
import socket
import struct
import sys
import threading
import time

from netns_guard import in_private_netns

TFTP_PORT = 69
FILENAME = b"hello.txt"
FAULTS = ("error", "silence", "lose-ack", "ack0", "echo-md5", "blksize8", "stranger")
LOST_BLOCK = 2
ERROR_REPLY = (2, "Flash area locked")
_POLL = 0.02

RRQ, WRQ, DATA, ACK, ERROR, OACK = range(1, 7)


def write_request(size: int, md5: str, blksize: int = 512) -> bytes:
    """The request the boot loader expects for an image of `size` bytes."""
    return (struct.pack("!H", WRQ) + FILENAME + b"\0octet\0blksize\0%d\0tsize\0%d\0md5\0%s\0"
            % (blksize, size, md5.encode()))


def _may_serve(host: str) -> bool:
    try:
        return ipaddress.ip_address(host).is_loopback or in_private_netns()
    except ValueError:
        return False


def _ack(block: int) -> bytes:
    return struct.pack("!HH", ACK, block)


def _fields(payload: bytes) -> list[bytes]:
    parts = payload.split(b"\0")
    return parts[:-1] if parts and parts[-1] == b"" else parts + [b"<no NUL>"]


class TftpLoader:
    """Serves one write request in a background thread (with `with`, or start()/stop())."""

    def __init__(self, host: str = "127.0.0.1", port: int = TFTP_PORT, fault: str | None = None,
                 timeout: float = 5.0):
        if not _may_serve(host):
            raise ValueError(f"{host} is no loopback address and this is no private test "
                             "network namespace")
        if fault is not None and fault not in FAULTS:
            raise ValueError(f"unknown fault {fault!r}; one of {', '.join(FAULTS)}")
        self.fault = fault
        self.timeout = timeout
        self.report: list[str] = []
        self.data = bytearray()
        self._lock = threading.Lock()
        self._done = threading.Event()
        self._stop = threading.Event()
        self._listener = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self._listener.bind((host, port))
        self._listener.settimeout(_POLL)
        self.host, self.port = self._listener.getsockname()
        self._thread = threading.Thread(target=self._serve, daemon=True)

    # -- lifecycle ---------------------------------------------------------------------------

    def start(self) -> "TftpLoader":
        self._thread.start()
        return self

    def stop(self) -> None:
        self._stop.set()
        if self._thread.is_alive():
            self._thread.join(10)
        self._listener.close()

    def __enter__(self) -> "TftpLoader":
        return self.start()

    def __exit__(self, *exc) -> None:
        self.stop()

    def wait_done(self, timeout: float = 10.0) -> bool:
        return self._done.wait(timeout)

    # -- what happened -----------------------------------------------------------------------

    def lines(self, kind: str) -> list[str]:
        with self._lock:
            return [line[len(kind) + 1:] for line in self.report if line.split(" ")[0] == kind]

    @property
    def requests(self) -> list[bytes]:
        return [bytes.fromhex(h) for h in self.lines("WRQ")]

    @property
    def ok(self) -> bool:
        return self.lines("RESULT") == ["ok"]

    def _note(self, kind: str, text: str = "") -> None:
        with self._lock:
            self.report.append(f"{kind} {text}".rstrip())

    # -- serving -----------------------------------------------------------------------------

    def _serve(self) -> None:
        served = False
        while not self._stop.is_set():
            try:
                packet, client = self._listener.recvfrom(65536)
            except socket.timeout:
                continue
            except OSError:
                return
            if packet[:2] != struct.pack("!H", WRQ):
                continue
            self._note("WRQ", packet.hex())
            if self.fault == "silence" or served:
                continue
            served = True
            try:
                self._transfer(packet, client)
            finally:
                self._done.set()

    def _transfer(self, request: bytes, client) -> None:
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as link:
            link.bind((self.host, 0))  # a transfer ID of its own
            link.settimeout(_POLL)
            options = self._check_request(request)
            if self.fault == "error":
                link.sendto(struct.pack("!HH", ERROR, ERROR_REPLY[0]) + ERROR_REPLY[1].encode()
                            + b"\0", client)
                return
            blksize = self._answer_request(link, client, options)
            self._receive(link, client, blksize, options)

    def _check_request(self, request: bytes) -> dict[str, str]:
        parts = _fields(request[2:])
        if parts[:2] != [FILENAME, b"octet"]:
            self._note("PROBLEM", f"file and mode {parts[:2]!r}")
        pairs = parts[2:]
        names = [p.decode(errors="replace") for p in pairs[0::2]]
        values = [p.decode(errors="replace") for p in pairs[1::2]]
        options = dict(zip(names, values))
        if names != ["blksize", "tsize", "md5"] or len(values) != 3:
            self._note("PROBLEM", f"options {names!r}")
            return options
        if options["blksize"] != "512":
            self._note("PROBLEM", f"blksize {options['blksize']}")
        if not options["tsize"].isdigit():
            self._note("PROBLEM", f"tsize {options['tsize']!r}")
        elif request != write_request(int(options["tsize"]), options["md5"]):
            self._note("PROBLEM", "request bytes")
        return options

    def _answer_request(self, link, client, options: dict[str, str]) -> int:
        if self.fault == "ack0":
            link.sendto(_ack(0), client)
            return 512
        blksize = 8 if self.fault == "blksize8" else 512
        offered = [("blksize", str(blksize)), ("tsize", options.get("tsize", "0"))]
        if self.fault == "echo-md5":
            offered.append(("md5", options.get("md5", "")))
        oack = struct.pack("!H", OACK) + b"".join(
            n.encode() + b"\0" + v.encode() + b"\0" for n, v in offered)
        self._note("OACK", oack.hex())
        link.sendto(oack, client)
        return blksize

    def _receive(self, link, client, blksize: int, options: dict[str, str]) -> None:
        expected, lost, stranger = 1, False, None
        deadline = time.monotonic() + self.timeout
        try:
            while not self._stop.is_set() and time.monotonic() < deadline:
                if stranger is not None:
                    self._hear_stranger(stranger)
                try:
                    packet, sender = link.recvfrom(65536)
                except socket.timeout:
                    continue
                if sender != client or len(packet) < 4:
                    continue
                opcode, number = struct.unpack("!HH", packet[:4])
                if opcode == ERROR:
                    message = packet[4:].rstrip(b"\0").decode(errors="replace")
                    self._note("CLIENT-ERROR", f"{number} {message}")
                    return
                if opcode != DATA:
                    continue
                deadline = time.monotonic() + self.timeout
                if number != expected:
                    self._note("DUP", str(number))
                    link.sendto(_ack(number), client)
                    continue
                self.data += packet[4:]
                expected = (expected + 1) & 0xFFFF
                if self.fault == "stranger" and number == 1 and stranger is None:
                    # Ahead of the real ACK: the client answers it before it sends block 2.
                    stranger = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                    stranger.bind((self.host, 0))
                    stranger.setblocking(False)
                    stranger.sendto(_ack(1), client)
                last = len(packet) - 4 < blksize
                if last:
                    # Before the ACK: whatever the image brings about has happened by the time
                    # the client hears that the transfer is over.
                    self._note("LAST", f"{number} {len(packet) - 4}")
                    self._finish(options)
                if self.fault == "lose-ack" and number == LOST_BLOCK and not lost:
                    lost = True
                    self._note("LOST", str(number))
                else:
                    link.sendto(_ack(number), client)
                if last:
                    # The client answered the stranger before it sent block 2.
                    if stranger is not None:
                        self._hear_stranger(stranger)
                    self._linger(link, client, number)
                    return
            self._note("PROBLEM", "transfer did not end")
            self._note("RESULT", "refused")
        finally:
            if stranger is not None:
                stranger.close()

    def _hear_stranger(self, stranger) -> None:
        try:
            packet, _ = stranger.recvfrom(65536)
        except BlockingIOError:
            return
        self._note("STRANGER-GOT", packet.hex())

    def _linger(self, link, client, last: int) -> None:
        """Acknowledges the last block again should the client not have heard it."""
        end = time.monotonic() + min(self.timeout, 2.0)
        while time.monotonic() < end and not self._stop.is_set():
            try:
                packet, sender = link.recvfrom(65536)
            except socket.timeout:
                continue
            if sender == client and packet[:4] == struct.pack("!HH", DATA, last):
                self._note("DUP", str(last))
                link.sendto(_ack(last), client)

    def _finish(self, options: dict[str, str]) -> None:
        digest = hashlib.md5(self.data).hexdigest()
        self._note("RECEIVED", f"{len(self.data)} {digest}")
        refused = False
        if options.get("tsize") != str(len(self.data)):
            self._note("PROBLEM", f"tsize {options.get('tsize')} but {len(self.data)} bytes")
            refused = True
        if options.get("md5") != digest:
            self._note("PROBLEM", "md5 differs from the data")
            refused = True
        with self._lock:
            refused = refused or any(line.startswith("PROBLEM") for line in self.report)
        self._note("RESULT", "refused" if refused else "ok")
        self._done.set()


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=TFTP_PORT, help="0: any free port")
    parser.add_argument("--fault", choices=FAULTS)
    parser.add_argument("--timeout", type=float, default=5.0,
                        help="seconds the loader waits for the next block")
    args = parser.parse_args(argv)
    try:
        loader = TftpLoader(args.host, args.port, args.fault, args.timeout)
    except ValueError as err:
        parser.error(str(err))
    with loader:
        print("READY %s %d" % (loader.host, loader.port), flush=True)
        sys.stdin.read()  # until the parent closes our input (or goes away)
    for line in loader.report:
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
