"""A UD frequency sweep of the converter box: 1000 setUDFreq steps through the Python driver
against a raw Python socket exchange of the same "FREQ n" lines with the same peer.

    python bench/ud_sweep.py [--steps N] [--rounds R]

The peer is the simulated box (tests/sim/converter_box.py served by tcp_instrument.py) in its
own process. Goal: the driver's sweep within 1.2 times the raw exchange. Logging stays at the
host's default level, where the driver's per-step info line is not written.
"""

import argparse
import os
import tempfile
import time

from orvcore.QEXCommService import _TCPConn
from orvcore.qexdev.DevOstrel import Ostrel
from orvcore.qexdev.device import QEXDevType

from ratio_table import interleaved_rounds, print_ratio_table
from sim_peer import raw_socket, start_peer, stop_peer

SN = "UDB-BENCH"
START_KHZ = 20000000
STEP_KHZ = 1000
IF_KHZ = 1000000


def sweep(n):
    return [START_KHZ + i * STEP_KHZ for i in range(n)]


def raw_exchanges(host, port, n):
    with raw_socket(host, port) as s:
        start = time.perf_counter()
        for freq in sweep(n):
            s.sendall(b"FREQ %d\n" % freq)
            status = int(s.recv(1024).decode().strip().rsplit(",", 1)[-1])
        assert status == 0
        return time.perf_counter() - start


def driver_steps(box, n):
    start = time.perf_counter()
    for freq in sweep(n):
        ret = box.setUDFreq(freq, freq + IF_KHZ, IF_KHZ)
    assert ret.RetCode.name == "OK", ret
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--steps", type=int, default=1000)
    parser.add_argument("--rounds", type=int, default=15)
    args = parser.parse_args()

    peer, host, port = start_peer("--family", "box", "--fw", "3.1.0")
    os.chdir(tempfile.mkdtemp(prefix="orv_bench_"))  # where the unit's delta table is looked for
    link = _TCPConn(host)
    try:
        assert link.initConnection()
        box = Ostrel(SN, host, int(QEXDevType.DEV_UD_00E), link)
        driver_steps(box, args.steps // 10)  # warm up both ends
        runs = interleaved_rounds(args.rounds, {
            "raw python socket": lambda: raw_exchanges(host, port, args.steps),
            "Ostrel.setUDFreq": lambda: driver_steps(box, args.steps),
        })
    finally:
        link.closeConnection()
        stop_peer(peer)

    print(f"{args.rounds} rounds of a {args.steps}-step sweep, per sweep:")
    print_ratio_table("goal: driver within 1.2", runs, "raw python socket", unit="ms")


if __name__ == "__main__":
    main()
