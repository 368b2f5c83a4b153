"""Hosts on a LAN that chat to one UDP port, unasked: each source address sends a line to the
target a number of times a second, as a neighbour's own discovery or heartbeat does. Runs
inside a test's own network namespace, never on real interfaces.

    python chatting_neighbours.py --target 10.77.0.1:7025 --source 10.77.0.100 [--source ...]
        [--rate 60] [--line hello] [--lifetime 60]

The process prints "ready" once every source sends, and ends by itself after --lifetime
seconds.
"""

import argparse
import os
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from netns_guard import require_private_netns  # noqa: E402


def chat(args):
    host, port = args.target.rsplit(":", 1)
    target = (host, int(port))
    sockets = []
    for source in args.source:
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sock.bind((source, 0))
        sockets.append(sock)
    print("ready", flush=True)
    period = 1.0 / args.rate
    deadline = time.monotonic() + args.lifetime
    tick = time.monotonic()
    while tick < deadline:
        for sock in sockets:
            try:
                sock.sendto(args.line, target)
            except OSError:
                pass  # a refusal of an earlier line, reported on this send: chat on
        tick += period
        time.sleep(max(0.0, tick - time.monotonic()))


def main(argv):
    require_private_netns()
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--target", required=True, help="address:port chatted to")
    parser.add_argument("--source", action="append", required=True, help="a neighbour's address")
    parser.add_argument("--rate", type=float, default=60.0, help="lines a second per neighbour")
    parser.add_argument("--line", type=str.encode, default=b"hello")
    parser.add_argument("--lifetime", type=float, default=60.0)
    chat(parser.parse_args(argv))


if __name__ == "__main__":
    main(sys.argv[1:])
