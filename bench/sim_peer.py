"""The benchmarks' peer: the simulated instrument in a process of its own (so it does not
compete with the measured side for the GIL), and a raw client socket to it."""

import socket
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
TIMEOUT = 3.0  # the links' own default: both sides wait the same way


def start_peer(*options, simulator="tcp_instrument.py"):
    """(process, host, port) of a quiet simulator (a program in tests/sim) started with the
    given program options."""
    peer = subprocess.Popen([sys.executable, str(ROOT / "tests/sim" / simulator), "--quiet",
                             *options], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    word, host, port = peer.stdout.readline().split()
    assert word == "READY", word
    return peer, host, int(port)


def stop_peer(peer):
    peer.stdin.close()
    peer.wait(10)


def raw_socket(host, port):
    s = socket.create_connection((host, port), timeout=TIMEOUT)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s
