"""Firmware image upload by TFTP: QEXDFU.transmit against a plain-socket Python client doing
the same lock-step exchange (same request and options, one block in flight, the same
time-out and resends), both writing a 4 MiB image to in.tftpd on loopback.

    python bench/tftp_upload.py [--rounds R] [--size BYTES]

It re-runs itself in a network namespace of its own (`unshare --net`, needs root), where it
starts in.tftpd in the foreground on 127.0.0.9:69. Prints the throughput of each client and
the ratio; the goal is at least 1.5 times the plain client's throughput.
"""

import argparse
import hashlib
import os
import socket
import statistics
import struct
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


def timed_once(send, server, data):
    server.clear()
    start = time.perf_counter()
    send()
    took = time.perf_counter() - start
    assert server.file() == data, "the server holds other bytes than were sent"
    return took


def run(rounds, size):
    import logging
    logging.getLogger("DFU").setLevel(logging.WARNING)
    data = bytes((i * 7) % 251 for i in range(size))
    md5 = hashlib.md5(data).hexdigest()
    ours, plain = [], []
    with tempfile.TemporaryDirectory() as work:
        image = Path(work) / "bench.bin"
        image.write_bytes(data)
        with InTftpd(HOST, Path(work) / "served") as server:
            send_ours = orvcore_upload(HOST, image)
            for i in range(rounds):
                # Alternate who goes first, so neither always meets a warmer server.
                pair = [(ours, send_ours), (plain, lambda: plain_upload(HOST, data, md5))]
                for times, send in pair[::1 if i % 2 == 0 else -1]:
                    times.append(timed_once(send, server, data))
    print_ratio_table(f"{rounds} rounds of each (interleaved), {size} bytes, per upload "
                      "(ratio: time against QEXDFU.transmit):",
                      {"QEXDFU.transmit": ours, "plain Python client": plain},
                      "QEXDFU.transmit", unit="ms")
    mib = size / (1 << 20)
    median_ours, median_plain = statistics.median(ours), statistics.median(plain)
    print(f"throughput, medians: QEXDFU.transmit {mib / median_ours:.1f} MiB/s, plain client "
          f"{mib / median_plain:.1f} MiB/s")
    print(f"ratio: {median_plain / median_ours:.2f}x the plain client's throughput "
          f"({min(plain) / min(ours):.2f}x best against best; goal >= 1.5x)")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--size", type=int, default=4 << 20)
    args = parser.parse_args()
    if os.environ.get(NAMESPACE_MARK) != "1":
        env = {**os.environ, NAMESPACE_MARK: "1"}
        os.execvpe("unshare", ["unshare", "--net", "sh", "-c", 'ip link set lo up && exec "$@"',
                               "bench", sys.executable, *sys.argv], env)
    run(args.rounds, args.size)


if __name__ == "__main__":
    main()
