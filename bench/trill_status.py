"""The dual-polarisation module's operating status: getOperatingStatus called through the
facade by name, against a raw Python socket exchange of "STAT:OPER?" with the same peer that
acknowledges as the link does (sim_peer.acknowledged_exchange).

    python bench/trill_status.py [--iterations N] [--rounds R]

The peer is the simulated module (tests/sim/trillcell.py on tcp_instrument.py) in its own
process. Goal: the facade within 1.15 times the raw exchange.
"""

import argparse
import os
import tempfile
import time

from orvcore.ORVCoreService import ORVCoreService
from orvcore.qexdev.device import QEXDevType

from bench_logging import compare_at_info
from ratio_table import interleaved_rounds, print_ratio_table
from sim_peer import acknowledged_exchange, raw_socket, start_peer, stop_peer

COMMAND = b"STAT:OPER?\r\n"
SN = "TC-BENCH"


def raw_exchanges(host, port, n):
    with raw_socket(host, port) as s:
        start = time.perf_counter()
        for _ in range(n):
            fields = [int(f) for f in acknowledged_exchange(s, COMMAND).decode().strip()
                      .split(",")]
        assert len(fields) == 16
        return (time.perf_counter() - start) / n


def facade_calls(svc, n):
    start = time.perf_counter()
    for _ in range(n):
        ret = svc.getOperatingStatus(SN)
    assert ret.RetData["temperature"] == 80.84, ret
    return (time.perf_counter() - start) / n


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--iterations", type=int, default=5000)
    parser.add_argument("--rounds", type=int, default=7)
    args = parser.parse_args()

    peer, host, port = start_peer("--family", "trillcell")
    os.chdir(tempfile.mkdtemp(prefix="orv_bench_"))  # the facade's working folders
    svc = ORVCoreService()
    compare_at_info()
    try:
        assert svc.initDev(SN, host, QEXDevType.DEV_TRILLCELL_EVB).RetCode.name == "OK"
        facade_calls(svc, args.iterations // 10)  # warm up both ends
        runs = interleaved_rounds(args.rounds, {
            "raw python socket": lambda: raw_exchanges(host, port, args.iterations),
            "facade getOperatingStatus": lambda: facade_calls(svc, args.iterations),
        })
    finally:
        svc.DeInitDev(SN)
        stop_peer(peer)

    print(f"{args.rounds} rounds of {args.iterations} status reads, per read:")
    print_ratio_table("Python (goal: facade within 1.15)", runs, "raw python socket")


if __name__ == "__main__":
    main()
