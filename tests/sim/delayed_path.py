"""A network path with a delay, for link tests over something slower than loopback: two
network namespaces made for the occasion, each holding one end of a point-to-point TUN device,
and a relay that carries every packet from one end to the other after a fixed delay. The
kernel here has no netem; a relay in a process of its own serves the same purpose, for delays of
0.1 to 60 ms each way. The client side holds 10.78.0.1, the instrument side 10.78.0.2. Nothing
is created in, or sent through, the namespace of the machine itself. Needs root.

    with DelayedPath(delay=0.0005) as path:
        with path.instrument_side():
            sim = TcpInstrument(dialogue, host=INSTRUMENT_ADDRESS)  # its socket lives there
        with path.client_side():
            link = _TCPConn(INSTRUMENT_ADDRESS)  # every socket this thread makes lives here

A thread entering a side makes its sockets in that namespace; the sockets stay there once the
thread has left it. Run as a program, the relay creates its TUN ends inside the two named
namespaces, prints "READY", and relays until its standard input closes.
"""

from __future__ import annotations

import argparse
import contextlib
import ctypes
import fcntl
import heapq
import itertools
import os
import selectors
import struct
import subprocess
import sys
import threading
import time
from pathlib import Path

from private_lan import NamespaceError, _ip, add_first_namespace

CLIENT_ADDRESS = "10.78.0.1"
INSTRUMENT_ADDRESS = "10.78.0.2"
TUN_NAME = "orvpath"
READY_TIMEOUT = 10.0
_CLONE_NEWNET = 0x40000000
_TUNSETIFF = 0x400454CA
_IFF_TUN, _IFF_NO_PI = 0x0001, 0x1000
_serial = itertools.count()
_libc = ctypes.CDLL(None, use_errno=True)


def _namespace_file(name):
    return f"/run/netns/{name}"


@contextlib.contextmanager
def entered(namespace_file):
    """The calling thread in another network namespace for the duration, then back."""
    home = os.open("/proc/thread-self/ns/net", os.O_RDONLY | os.O_CLOEXEC)
    target = os.open(namespace_file, os.O_RDONLY | os.O_CLOEXEC)
    try:
        _setns(target)
        try:
            yield
        finally:
            _setns(home)
    finally:
        os.close(target)
        os.close(home)


def _setns(fd):
    if _libc.setns(fd, _CLONE_NEWNET) != 0:
        err = ctypes.get_errno()
        raise OSError(err, os.strerror(err))


class DelayedPath:
    def __init__(self, delay):
        tag = f"orvpath-{os.getpid()}-{next(_serial)}"
        self.delay = delay
        self.client_ns, self.instrument_ns = f"{tag}-c", f"{tag}-i"
        self.relay = None
        add_first_namespace(self.client_ns)
        try:
            _ip("netns", "add", self.instrument_ns)
            self._start_relay()
        except BaseException:
            self.close()
            raise

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def client_side(self):
        return entered(_namespace_file(self.client_ns))

    def instrument_side(self):
        return entered(_namespace_file(self.instrument_ns))

    def _start_relay(self):
        self.relay = subprocess.Popen(
            [sys.executable, str(Path(__file__).resolve()), "--delay", repr(self.delay),
             self.client_ns, self.instrument_ns],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        with selectors.DefaultSelector() as sel:
            sel.register(self.relay.stdout, selectors.EVENT_READ)
            line = self.relay.stdout.readline() if sel.select(READY_TIMEOUT) else ""
        if line.strip() != "READY":
            raise NamespaceError(f"the relay did not start: {line!r}")
        for ns, here, there in ((self.client_ns, CLIENT_ADDRESS, INSTRUMENT_ADDRESS),
                                (self.instrument_ns, INSTRUMENT_ADDRESS, CLIENT_ADDRESS)):
            _ip("-n", ns, "link", "set", "lo", "up")
            _ip("-n", ns, "addr", "add", here, "peer", there, "dev", TUN_NAME)
            _ip("-n", ns, "link", "set", TUN_NAME, "up")

    def close(self):
        if self.relay:
            self.relay.stdin.close()
            try:
                self.relay.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.relay.kill()
                self.relay.wait(timeout=5)
            self.relay.stdout.close()
            self.relay = None
        for ns in (self.client_ns, self.instrument_ns):
            subprocess.run(["ip", "netns", "del", ns], capture_output=True, timeout=10)


# -- the relay -------------------------------------------------------------------------------

def _open_tun(namespace):
    """A TUN device made inside the named namespace; the descriptor reads and writes its
    packets from anywhere."""
    with entered(_namespace_file(namespace)):
        fd = os.open("/dev/net/tun", os.O_RDWR | os.O_CLOEXEC)
        fcntl.ioctl(fd, _TUNSETIFF, struct.pack("16sH", TUN_NAME.encode(), _IFF_TUN | _IFF_NO_PI))
    os.set_blocking(fd, False)
    return fd


def relay(ends, delay, stop):
    """Carries each packet read at one end to the other `delay` seconds later, in the order
    they came, until `stop` is set."""
    other = {ends[0]: ends[1], ends[1]: ends[0]}
    due = []  # (when, order, end to write, packet)
    order = itertools.count()
    with selectors.DefaultSelector() as sel:
        for end in ends:
            sel.register(end, selectors.EVENT_READ)
        while not stop.is_set():
            wait = 0.05 if not due else max(0.0, due[0][0] - time.monotonic())
            for key, _ in sel.select(wait):
                with contextlib.suppress(BlockingIOError):
                    packet = os.read(key.fd, 65536)
                    heapq.heappush(due, (time.monotonic() + delay, next(order), other[key.fd],
                                         packet))
            while due and due[0][0] <= time.monotonic():
                _, _, end, packet = heapq.heappop(due)
                with contextlib.suppress(OSError):  # a full queue drops it, as a line does
                    os.write(end, packet)


def main(argv=None):
    parser = argparse.ArgumentParser(description="the relay of a delayed path")
    parser.add_argument("--delay", type=float, required=True, help="seconds, each way")
    parser.add_argument("client_ns")
    parser.add_argument("instrument_ns")
    args = parser.parse_args(argv)
    ends = (_open_tun(args.client_ns), _open_tun(args.instrument_ns))
    stop = threading.Event()
    worker = threading.Thread(target=relay, args=(ends, args.delay, stop), daemon=True)
    worker.start()
    print("READY", flush=True)
    sys.stdin.read()  # until the launcher closes our input (or goes away)
    stop.set()
    worker.join(5)
    return 0


if __name__ == "__main__":
    sys.exit(main())
