"""Big text replies (a table read, a device-log dump): _TCPConn.sendCmd against a plain Python
socket loop with the same loopback peer (send, then recv(65536) until the line end).

    python bench/tcp_big_reply.py [--iterations N] [--rounds R]

The peer is the simulated instrument (tests/sim/tcp_instrument.py) in its own process. Prints
the time per reply of 64 KiB and of 1 MiB and the ratio to the plain loop; the goal is at most
1.5 times the loop's.
"""

import argparse
import json
import time

from orvcore.QEXCommService import _TCPConn
from orvcore.QEXUtils import RspType
from ratio_table import interleaved_rounds, print_ratio_table
from sim_peer import raw_socket, start_peer, stop_peer

SIZES = {"64 KiB": ("BIG64?", 64 * 1024), "1 MiB": ("BIG1M?", 1024 * 1024 - 16)}


def plain_loop(host, port, command, n):
    with raw_socket(host, port) as s:
        payload = (command + "\r\n").encode()
        start = time.perf_counter()
        for _ in range(n):
            s.sendall(payload)
            data = s.recv(65536)
            while not data.endswith(b"\n"):
                data += s.recv(65536)
            data.decode().strip()
        return (time.perf_counter() - start) / n


def link_replies(host, port, command, n):
    link = _TCPConn(host, port)
    assert link.initConnection()
    try:
        link.sendCmd(command + "\r\n", RspType.RSP_STRING)  # past the connection's first wait
        start = time.perf_counter()
        for _ in range(n):
            ret = link.sendCmd(command + "\r\n", RspType.RSP_STRING)
        assert len(ret.RetData) == SIZES_BY_COMMAND[command], ret.RetMsg
        return (time.perf_counter() - start) / n
    finally:
        link.closeConnection()


SIZES_BY_COMMAND = {command: size for command, size in SIZES.values()}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--iterations", type=int, default=50)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()

    dialogue = {command: {"text": "x", "repeat": size, "end": "\r\n"}
                for command, size in SIZES.values()}
    peer, host, port = start_peer("--dialogue", json.dumps(dialogue))
    try:
        for name, (command, _) in SIZES.items():
            n = args.iterations if name == "64 KiB" else max(1, args.iterations // 5)
            runs = interleaved_rounds(args.rounds, {
                "plain python socket loop": lambda: plain_loop(host, port, command, n),
                "_TCPConn.sendCmd": lambda: link_replies(host, port, command, n),
            })
            print_ratio_table(f"{name} reply, {args.rounds} rounds of {n}, per reply:", runs,
                              "plain python socket loop", unit="ms")
    finally:
        stop_peer(peer)


if __name__ == "__main__":
    main()
