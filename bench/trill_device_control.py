"""Device control of the dual-polarisation evaluation board, two ways.

1. One TX configuration of both polarisations into register steps and its "CH_MODULE_CTRL"
   line: the library's C++ computation (bench/trill_device_control.cpp, built with
   -DORV_BUILD_BENCH=ON) against the same computation written in plain Python below.
   Goal: C++ at least 30 times faster.
2. setChannelGainPhase through the facade by name against a raw Python socket exchange of the
   same lines with the same simulated module. Goal: the facade within 1.2 times the raw
   exchange.

    python bench/trill_device_control.py --cpp build/cpp/trill_device_control
        [--iterations N] [--rounds R]
"""

import argparse
import copy
import logging
import os
import subprocess
import tempfile
import time
from pathlib import Path

from orvcore.ORVCoreService import ORVCoreService
from orvcore.QEXPublic import POLARIZATION, CellRFMode
from orvcore.qexdev.QEXTableManager import trill_cali
from orvcore.qexdev.device import QEXDevType

from bench_logging import compare_at_info
from ratio_table import print_ratio_table
from sim_peer import raw_socket, start_peer, stop_peer

SN = "TC-BENCH"
POLARISATIONS = ("HORIZON", "VERTICAL")
KIT = {"OFFSET_TX": {"HORIZON": [180, 0, 0, 180], "VERTICAL": [0, 0, 180, 180]}}
GAINS = {"HORIZON": [-3.0, -1.0, 0.0, 2.5], "VERTICAL": [0.0, 0.0, 0.0, 0.0]}
PHASES = [0, 45, 90, 135]
EXPECTED_LINE = ("CH_MODULE_CTRL 1,0,0,0,0,15,11,9,4,2,32,8,16,56,"
                 "0,0,0,0,14,14,14,14,0,0,8,48,56")


# ---- the computation in plain Python ---------------------------------------------------------

def branch(gains):
    return {"DISABLE": [[[0, 0, 0, 0]]], "PHASE": [[list(PHASES)]], "GAIN": [[list(gains)]],
            "COM_STEP": [[0]]}


USER = {p: branch(GAINS[p]) for p in POLARISATIONS}
DEVICE = {p: branch([0, 0, 0, 0]) for p in POLARISATIONS}


LOG = logging.getLogger("bench.DevCtrl")  # its lines are traced only at DEBUG


def phase_deg_shift(deg, step=5, divide=True):
    """The base's phase helper: rounded to one decimal, in [0, 360)."""
    if step < 1:
        return 0
    deg = round(deg, 1) % 360
    return deg if not divide else (int(deg / step) + (deg % step >= step / 2)) * step % 360


def python_steps(user, device, cali, kit, mode="TX", chain=0, ics=1, channels=4):
    """The steps of one configuration of one chain, as the driver computes and traces them."""
    user, dev = copy.deepcopy(user), copy.deepcopy(device)
    for p in POLARISATIONS:
        pol_dr = cali["DR"][mode][p]
        dis, ph, ga = user[p]["DISABLE"], user[p]["PHASE"], user[p]["GAIN"]
        for i in range(ics):
            entry = cali["BOARD_" + str(i + 1)][mode][p]
            lowest, highest = 99, -99
            LOG.debug("%s-cfg%d: %s-%s c%d/ic%d", "DevCtrl", 0, mode, p, chain, i)
            for n in range(channels):
                total = ph[chain][i][n] + kit["OFFSET_" + mode][p][i * channels + n] + \
                    entry["OFFSET"][n]
                deg = phase_deg_shift(total, divide=False)
                ph[chain][i][n] = int(deg / 5.625)
                LOG.debug("%d: Phase deg/step = %6.1f/%2d", n, deg, ph[chain][i][n])
                g = ga[chain][i][n]
                lowest, highest = min(lowest, g), max(highest, g)
            LOG.debug("gain range {%.1f ~ %.1f} between DR: %s", lowest, highest, pol_dr)
            if lowest < float(pol_dr[0]) or float(pol_dr[1]) < highest:
                raise ValueError("gain range")
            if highest - lowest > entry["ELEDR"]:
                raise ValueError("spread")
            com_dr = entry["COMDR"]
            com_gain = com_dr[1] if lowest > com_dr[1] else lowest
            com_step = int((com_dr[1] - com_gain) * 2)
            if not 0 <= com_step <= 15:
                raise ValueError("com step")
            LOG.debug("Com gain/step = %.1f/%d", com_gain, com_step)
            for n in range(channels):
                ele = ga[chain][i][n] - com_gain
                ele_step = 15 - int(ele * 2)
                LOG.debug("%d: Element gain/step = %.1f/%d", n, ele, ele_step)
                if not 0 <= ele_step <= 15:
                    raise ValueError("element step")
                dev[p]["DISABLE"][chain][i][n] = dis[chain][i][n]
                dev[p]["GAIN"][chain][i][n] = ele_step
                dev[p]["PHASE"][chain][i][n] = ph[chain][i][n]
            dev[p]["COM_STEP"][chain][i] = com_step
    return dev


def python_line(dev, mode_value=1, chain=0, ics=1):
    line = "CH_MODULE_CTRL " + str(mode_value)
    for i in range(ics):
        for p in POLARISATIONS:
            d = dev[p]
            for field in ("DISABLE", "GAIN"):
                line += "".join("," + str(v) for v in d[field][chain][i])
            line += "," + str(d["COM_STEP"][chain][i])
            line += "".join("," + str(v) for v in d["PHASE"][chain][i])
    return line


def python_conversions(n):
    start = time.perf_counter()
    for _ in range(n):
        line = python_line(python_steps(USER, DEVICE, trill_cali, KIT))
    assert line == EXPECTED_LINE, line
    return (time.perf_counter() - start) / n


def cpp_conversions(binary, n):
    out = dict(row.split(" ", 1) for row in subprocess.run(
        [binary, str(n)], check=True, capture_output=True, text=True).stdout.splitlines())
    assert out["line"] == EXPECTED_LINE, out["line"]
    return float(out["cpp"])


# ---- the facade against raw exchanges ----------------------------------------------------------

# What one setChannelGainPhase sends: the mode query, then the chain's line.
SETTING_LINES = [b"QUERY_TDD\r\n", (EXPECTED_LINE + "\r\n").encode()]


def raw_exchanges(host, port, lines, n):
    with raw_socket(host, port) as s:
        start = time.perf_counter()
        for _ in range(n):
            for line in lines:
                s.sendall(line)
                s.recv(1024)
        return (time.perf_counter() - start) / n


def facade_calls(svc, n):
    gains = GAINS["HORIZON"] + GAINS["VERTICAL"]
    start = time.perf_counter()
    for _ in range(n):
        ret = svc.setChannelGainPhase(SN, 0, list(gains), PHASES * 2, POLARIZATION.DUAL)
    assert ret.RetCode.name == "OK", ret
    return (time.perf_counter() - start) / n


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--iterations", type=int, default=2000)
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--cpp", help="the built C++ benchmark (trill_device_control)")
    args = parser.parse_args()
    binary = str(Path(args.cpp).resolve()) if args.cpp else None

    computation = {"python": [], "C++": []}
    for _ in range(args.rounds):
        computation["python"].append(python_conversions(args.iterations * 5))
        if binary:
            computation["C++"].append(cpp_conversions(binary, args.iterations * 50))
    if not binary:
        del computation["C++"]

    peer, host, port = start_peer("--family", "trillcell")
    os.chdir(tempfile.mkdtemp(prefix="orv_bench_"))  # the facade's working folders
    svc = ORVCoreService()
    compare_at_info()
    try:
        assert svc.initDev(SN, host, QEXDevType.DEV_TRILLCELL_EVB).RetCode.name == "OK"
        assert svc.setRFMode(SN, CellRFMode.TX).RetCode.name == "OK"
        exchange = {"raw python socket": [], "facade setChannelGainPhase": []}
        facade_calls(svc, args.iterations // 10)  # warm up both ends
        for _ in range(args.rounds):  # interleaved, so drift of the machine hits both alike
            exchange["raw python socket"].append(raw_exchanges(host, port, SETTING_LINES,
                                                               args.iterations))
            exchange["facade setChannelGainPhase"].append(facade_calls(svc, args.iterations))
    finally:
        svc.DeInitDev(SN)
        stop_peer(peer)

    print(f"{args.rounds} rounds; per conversion / per setting:")
    print_ratio_table("Steps and line (goal: C++ at most 1/30 of python)", computation, "python")
    print_ratio_table("Setting over the link (goal: facade within 1.2)", exchange,
                      "raw python socket")


if __name__ == "__main__":
    main()
