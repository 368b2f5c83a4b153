"""One driver operation that sends a command and reads a reply: the probe's getCount called
through the facade by name from Python, against a raw Python socket exchange with the same
peer; with --cpp, the same operation called from C++ against a raw C++ socket exchange. Both
raw exchanges read the answer to its line end and acknowledge it at once, as the link does.

    python bench/driver_command.py [--iterations N] [--rounds R] [--cpp build/bench/driver_command]

The peer is the simulated instrument (tests/sim/tcp_instrument.py) in its own process. Goals:
the facade path within 1.15 times the raw Python exchange, the C++ path within 1.05 times the
raw C++ exchange.
"""

import argparse
import os
import subprocess
import tempfile
import time
from pathlib import Path

import orvcore._orvcore as native
from orvcore.ORVCoreService import ORVCoreService
from orvcore.qexdev.device import QEXDevType

from bench_logging import compare_at_info
from ratio_table import print_ratio_table
from sim_peer import acknowledged_exchange, raw_socket, start_peer, stop_peer

COMMAND = "QUERY_COUNT\r\n"
DIALOGUE = '{"QUERY_COUNT": {"text": "12\\r\\n"}, "QUERY_FW_VERSION": {"text": "1.4.0\\r\\n"}}'
PROBE_TYPE = int(QEXDevType.DEV_QUARN_ALTO_28A)  # handed to the probe for the benchmark


def raw_exchanges(host, port, n):
    with raw_socket(host, port) as s:
        payload = COMMAND.encode()
        start = time.perf_counter()
        for _ in range(n):
            count = int(acknowledged_exchange(s, payload).decode().strip())
        assert count == 12
        return (time.perf_counter() - start) / n


def facade_calls(svc, n):
    start = time.perf_counter()
    for _ in range(n):
        ret = svc.getCount("P1")
    assert ret.RetData == 12, ret
    return (time.perf_counter() - start) / n


def cpp_exchanges(binary, host, n):
    out = subprocess.run([binary, host, str(n)], check=True, capture_output=True,
                         text=True).stdout.split()
    values = dict(zip(out[::2], map(float, out[1::2])))
    return values["raw"], values["driver"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--iterations", type=int, default=5000)
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--cpp", help="the built C++ benchmark (driver_command)")
    args = parser.parse_args()
    binary = str(Path(args.cpp).resolve()) if args.cpp else None

    peer, host, port = start_peer("--dialogue", DIALOGUE)
    os.chdir(tempfile.mkdtemp(prefix="orv_bench_"))  # the facade's working folders
    native.testing.use_device_class(PROBE_TYPE, "orvcore.qexdev.DevProbe", "Probe")
    svc = ORVCoreService()
    compare_at_info()
    try:
        assert svc.initDev("P1", host, PROBE_TYPE).RetCode.name == "OK"
        python = {"raw python socket": [], "facade getCount (Python)": []}
        cpp = {"raw C++ socket": [], "Probe::getCount (C++)": []}
        facade_calls(svc, args.iterations // 10)  # warm up both ends
        for _ in range(args.rounds):  # interleaved, so drift of the machine hits all alike
            python["raw python socket"].append(raw_exchanges(host, port, args.iterations))
            python["facade getCount (Python)"].append(facade_calls(svc, args.iterations))
            if binary:
                raw, driver = cpp_exchanges(binary, host, args.iterations)
                cpp["raw C++ socket"].append(raw)
                cpp["Probe::getCount (C++)"].append(driver)
    finally:
        svc.DeInitDev("P1")
        stop_peer(peer)

    print(f"{args.rounds} rounds of {args.iterations} commands, per command:")
    print_ratio_table("Python (goal: facade within 1.15)", python, "raw python socket")
    if binary:
        print_ratio_table("C++ (goal: driver within 1.05)", cpp, "raw C++ socket")


if __name__ == "__main__":
    main()
