"""Firmware image upload by TFTP: QEXDFU.transmit against the floor any client meets, all
writing a 4 MiB image to in.tftpd on loopback.

    python bench/tftp_upload.py [--rounds R] [--size BYTES] [--floor build/bench/tftp_floor]

The floor is bench/tftp_floor.cpp, the least a client can do: a write request without
options, 512-byte blocks, one in flight, send/recv on a connected UDP socket. With one block
in flight the server sets the pace, so the goal is a time at most 1.1 times the floor's. Also
shown: a plain-socket Python client doing the library's own exchange (same request and
options, the same time-out and resends).

It re-runs itself in a network namespace of its own (`unshare --net`, needs root), where it
starts in.tftpd in the foreground on 127.0.0.9:69. Prints each client's time per upload and
throughput, and the ratio to the floor.
"""

import argparse
import hashlib
import os
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "sim"))

from ratio_table import print_ratio_table  # noqa: E402
from tftpd_server import TFTP_PORT, InTftpd  # noqa: E402

HOST = "127.0.0.9"
TIMEOUT = 5.0
SENDS = 3
NAMESPACE_MARK = "ORV_BENCH_OWN_NETNS"


def plain_upload(host, data, md5):
    """The exchange written with the standard library's sockets."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.settimeout(TIMEOUT)
        peer = None  # the server's address and transfer ID, from its first reply

        def exchange(packet, wanted):
            nonlocal peer
            for _ in range(SENDS):
                s.sendto(packet, peer or (host, TFTP_PORT))
                try:
                    while True:
                        reply, sender = s.recvfrom(1024)
                        if peer is None and sender[0] == host:
                            peer = sender
                        if sender == peer and wanted(reply):
                            return reply
                except socket.timeout:
                    continue
            raise TimeoutError("no reply")

        request = (b"\0\2hello.txt\0octet\0blksize\0%d\0tsize\0%d\0md5\0%s\0"
                   % (512, len(data), md5.encode()))
        first = exchange(request, lambda r: r[:2] == b"\0\6" or r == b"\0\4\0\0")
        blksize = 512
        if first[:2] == b"\0\6":
            fields = first[2:].split(b"\0")
            options = dict(zip(fields[0::2], fields[1::2]))
            blksize = int(options.get(b"blksize", 512))
        view = memoryview(data)
        blocks = len(data) // blksize + 1
        for i in range(blocks):
            block = (i + 1) & 0xFFFF
            ack = struct.pack("!HH", 4, block)
            packet = struct.pack("!HH", 3, block) + view[i * blksize:(i + 1) * blksize]
            exchange(packet, ack.__eq__)


def orvcore_upload(host, image_path):
    """Returns a function that sends the loaded image with the library's transfer."""
    from orvcore.QEXDFU import QEXDFU
    from orvcore.QEXUtils import RetCode

    dfu = QEXDFU({"sn": "BENCH-1", "address": host, "dev_type": 1, "in_dfu": True})
    loaded = dfu.checkDFUHeader(str(image_path))
    assert loaded.RetCode == RetCode.OK, loaded

    def send():
        ret = dfu.transmit(check_firewall=False, timeout=TIMEOUT)
        assert ret.RetCode == RetCode.OK, ret
    return send


def floor_upload(binary, host, image_path):
    """Returns a function that runs the floor client and answers the time it measured itself
    (its process start is not the transfer's)."""
    def send():
        out = subprocess.run([binary, host, str(image_path)], check=True, capture_output=True,
                             text=True).stdout
        return float(out.split()[-1])
    return send


def timed_once(send, server, data):
    server.clear()
    start = time.perf_counter()
    measured = send()
    took = time.perf_counter() - start
    assert server.file() == data, "the server holds other bytes than were sent"
    return took if measured is None else measured


def run(rounds, size, floor):
    import logging
    logging.getLogger("DFU").setLevel(logging.WARNING)
    data = bytes((i * 7) % 251 for i in range(size))
    md5 = hashlib.md5(data).hexdigest()
    clients = {"QEXDFU.transmit": [], "floor client (C++)": [], "plain Python client": []}
    with tempfile.TemporaryDirectory() as work:
        image = Path(work) / "bench.bin"
        image.write_bytes(data)
        with InTftpd(HOST, Path(work) / "served") as server:
            sends = {"QEXDFU.transmit": orvcore_upload(HOST, image),
                     "floor client (C++)": floor_upload(floor, HOST, image),
                     "plain Python client": lambda: plain_upload(HOST, data, md5)}
            for i in range(rounds):
                # Alternate who goes first, so no client always meets a warmer server.
                order = list(sends)[::1 if i % 2 == 0 else -1]
                for name in order:
                    clients[name].append(timed_once(sends[name], server, data))
    print_ratio_table(f"{rounds} rounds of each (interleaved), {size} bytes, per upload "
                      "(ratio: time against the floor client's):",
                      clients, "floor client (C++)", unit="ms")
    mib = size / (1 << 20)
    medians = {name: statistics.median(times) for name, times in clients.items()}
    print("throughput, medians: " + ", ".join(f"{name} {mib / median:.1f} MiB/s"
                                              for name, median in medians.items()))
    ours, floor_times = clients["QEXDFU.transmit"], clients["floor client (C++)"]
    ratio = medians["QEXDFU.transmit"] / medians["floor client (C++)"]
    print(f"ratio: QEXDFU.transmit takes {ratio:.2f} times the floor client's time "
          f"({min(ours) / min(floor_times):.2f} best against best; goal <= 1.1)")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--size", type=int, default=4 << 20)
    parser.add_argument("--floor", default=str(ROOT / "build" / "bench" / "tftp_floor"),
                        help="the built floor client (tftp_floor)")
    args = parser.parse_args()
    if not Path(args.floor).exists():
        parser.error(f"{args.floor}: build the C++ benchmarks first (-DORV_BUILD_BENCH=ON)")
    if os.environ.get(NAMESPACE_MARK) != "1":
        env = {**os.environ, NAMESPACE_MARK: "1"}
        os.execvpe("unshare", ["unshare", "--net", "sh", "-c", 'ip link set lo up && exec "$@"',
                               "bench", sys.executable, *sys.argv], env)
    run(args.rounds, args.size, str(Path(args.floor).resolve()))


if __name__ == "__main__":
    main()
