"""A beam sweep on the slot module: setBeamAngle called through the facade by name, against
the same "SETBEAM" lines over a raw Python socket exchange with the same peer that
acknowledges as the link does (sim_peer.acknowledged_exchange).

    python bench/slot_beam_sweep.py [--beams N] [--rounds R]

The peer is the simulated slot module (tests/sim/slot_module.py on tcp_instrument.py) in its
own process. Goal: the facade within 1.2 times the raw exchange.
"""

import argparse
import os
import tempfile
import time

from orvcore.ORVCoreService import ORVCoreService
from orvcore.QEXPublic import POLARIZATION, CellRFMode
from orvcore.qexdev.device import QEXDevType

from bench_logging import compare_at_info
from ratio_table import interleaved_rounds, print_ratio_table
from sim_peer import acknowledged_exchange, raw_socket, start_peer, stop_peer

SN = "TM-BENCH"


def angles(n):
    """A sweep of theta over -60..60 degrees, phi stepping around the circle."""
    return [(-60 + (120 * i) // max(1, n - 1), (7 * i) % 360) for i in range(n)]


def raw_sweep(host, port, sweep):
    lines = [f"SETBEAM 0,{theta},{phi},0,15\r\n".encode() for theta, phi in sweep]
    with raw_socket(host, port) as s:
        start = time.perf_counter()
        for line in lines:
            assert acknowledged_exchange(s, line, whole=bool) == b"\x00"  # one byte, no line end
        return (time.perf_counter() - start) / len(lines)


def facade_sweep(svc, sweep):
    start = time.perf_counter()
    for theta, phi in sweep:
        ret = svc.setBeamAngle(SN, 0, theta, phi, CellRFMode.TX, POLARIZATION.HORIZON)
    assert ret.RetCode.name == "OK", ret
    return (time.perf_counter() - start) / len(sweep)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--beams", type=int, default=1000)
    parser.add_argument("--rounds", type=int, default=7)
    args = parser.parse_args()
    sweep = angles(args.beams)

    peer, host, port = start_peer("--family", "slot_module")
    os.chdir(tempfile.mkdtemp(prefix="orv_bench_"))  # the facade's working folders
    svc = ORVCoreService()
    compare_at_info()
    try:
        assert svc.initDev(SN, host, QEXDevType.DEV_TRILLCELL_MARL).RetCode.name == "OK"
        facade_sweep(svc, sweep[:100])  # warm up both ends
        runs = interleaved_rounds(args.rounds, {
            "raw python socket": lambda: raw_sweep(host, port, sweep),
            "facade setBeamAngle": lambda: facade_sweep(svc, sweep),
        })
    finally:
        svc.DeInitDev(SN)
        stop_peer(peer)

    print(f"{args.rounds} rounds of a {args.beams}-beam sweep, per beam:")
    print_ratio_table("Python (goal: facade within 1.2)", runs, "raw python socket")


if __name__ == "__main__":
    main()
