"""The benchmarks' peer: the simulated instrument in a process of its own (so it does not
compete with the measured side for the GIL), a raw client socket to it, and the acknowledging
floor the small-reply benchmarks measure the library against: a raw exchange that reads the
answer to its end and acknowledges it at once, as a client must for an instrument that holds
the rest of an answer under Nagle."""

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


def line_ended(reply):
    return reply.endswith(b"\n")


def acknowledged_exchange(s, payload, whole=line_ended):
    """Sends `payload` and reads until whole(reply) holds, then acknowledges what it read at
    once (TCP_QUICKACK), as the library's link does after every read; returns the reply."""
    s.sendall(payload)
    reply = s.recv(1024)
    while reply and not whole(reply):
        reply += s.recv(1024)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_QUICKACK, 1)
    return reply
