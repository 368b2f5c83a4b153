"""Round trip of one command: _TCPConn.sendCmd (from Python, and from C++ when the C++
benchmark is built) against a raw Python socket exchange with the same loopback peer that
acknowledges as the link does (sim_peer.acknowledged_exchange).

    python bench/tcp_roundtrip.py [--iterations N] [--rounds R] [--cpp build/bench/tcp_roundtrip]

The peer is the simulated instrument (tests/sim/tcp_instrument.py) in its own process, so
it does not compete with the measured side for the GIL. Prints the time per round trip and
the ratio to the raw exchange; the goal is a library overhead within 10 %. The first command
of a connection, which waits for a greeting, is timed on its own.
"""

import argparse
import subprocess
import time

from orvcore.QEXCommService import _TCPConn
from orvcore.QEXUtils import RspType
from ratio_table import print_ratio_table
from sim_peer import acknowledged_exchange, raw_socket, start_peer, stop_peer

COMMAND = "VER?\r\n"


def raw_round_trips(host, port, n):
    with raw_socket(host, port) as s:
        payload = COMMAND.encode()
        start = time.perf_counter()
        for _ in range(n):
            acknowledged_exchange(s, payload).decode().strip()
        return (time.perf_counter() - start) / n


def link_round_trips(host, port, n):
    link = _TCPConn(host, port)
    assert link.initConnection()
    try:
        # The first command of a connection waits out the window for a greeting: it is no
        # round trip of the steady state measured here (first_command() times it).
        link.sendCmd(COMMAND, RspType.RSP_STRING)
        start = time.perf_counter()
        for _ in range(n):
            link.sendCmd(COMMAND, RspType.RSP_STRING)
        return (time.perf_counter() - start) / n
    finally:
        link.closeConnection()


def first_command(host, port):
    """Seconds from a connect to the first command's answer."""
    link = _TCPConn(host, port)
    assert link.initConnection()
    try:
        start = time.perf_counter()
        link.sendCmd(COMMAND, RspType.RSP_STRING)
        return time.perf_counter() - start
    finally:
        link.closeConnection()


def cpp_round_trips(binary, host, port, n):
    out = subprocess.run([binary, host, str(port), str(n)], check=True, capture_output=True,
                         text=True).stdout
    return float(out.split()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--iterations", type=int, default=5000)
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--cpp", help="the built C++ benchmark (tcp_roundtrip)")
    args = parser.parse_args()

    peer, host, port = start_peer()
    try:
        runs = {"raw python socket": [], "_TCPConn.sendCmd (Python)": []}
        if args.cpp:
            runs["TcpConnection::sendCmd (C++)"] = []
        link_round_trips(host, port, args.iterations // 10)  # warm up both ends
        for _ in range(args.rounds):  # interleaved, so drift of the machine hits all alike
            runs["raw python socket"].append(raw_round_trips(host, port, args.iterations))
            runs["_TCPConn.sendCmd (Python)"].append(link_round_trips(host, port, args.iterations))
            if args.cpp:
                runs["TcpConnection::sendCmd (C++)"].append(
                    cpp_round_trips(args.cpp, host, port, args.iterations))
        first = first_command(host, port)
    finally:
        stop_peer(peer)

    print(f"first command after a connect: {first * 1000:.1f} ms")
    print_ratio_table(f"{args.rounds} rounds of {args.iterations} round trips, per round trip:",
                      runs, "raw python socket")

if __name__ == "__main__":
    main()
