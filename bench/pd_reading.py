"""One power reading: PD.getPowerValue through the Python driver against a raw exchange on
the same pty (json.dumps, write, the same 0.01 s pause, read a line, json.loads).

    python bench/pd_reading.py [--iterations N] [--rounds R]

The simulated detector (tests/sim/serial_detector.py) runs in its own process, so it does
not compete with the measured side for the GIL. Both sides hold the port in turn. Prints the
time per reading and the ratio to the raw exchange; the goal is a driver within 10 %.
"""

import argparse
import json
import os
import select
import subprocess
import sys
import termios
import time
import tty
from pathlib import Path

from orvcore.QEXCommService import _ComPortConn
from orvcore.QEXPublic import RetCode
from orvcore.qexdev.DevPowerSense import PD
from ratio_table import interleaved_rounds, print_ratio_table

ROOT = Path(__file__).resolve().parents[1]
SN = "PD-24010001"
FREQ = 28.0
PAUSE = 0.01  # the link's own default pause between a write and the read
CALIBRATION = {"28GHz": {"lowPower": -36, "lowVolt": 40.46, "highPower": -5, "highVolt": 936.36}}


def start_detector():
    sim = subprocess.Popen([sys.executable, str(ROOT / "tests/sim/serial_detector.py")],
                           stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    word, port = sim.stdout.readline().split()
    assert word == "READY", word
    return sim, port


class RawPort:
    """The port as a plain serial library would drive it: raw mode, a one-line read."""

    def __init__(self, port):
        self.fd = os.open(port, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.fd)
        termios.tcflush(self.fd, termios.TCIFLUSH)
        self.pending = b""

    def readline(self, timeout=1.0):
        while b"\n" not in self.pending:
            ready, _, _ = select.select([self.fd], [], [], timeout)
            if not ready:
                break
            self.pending += os.read(self.fd, 4096)
        line, _, self.pending = self.pending.partition(b"\n")
        return line

    def close(self):
        os.close(self.fd)


def raw_readings(port, n):
    raw = RawPort(port)
    try:
        start = time.perf_counter()
        for _ in range(n):
            os.write(raw.fd, (json.dumps({"CmdId": 5, "Data": [FREQ]}) + "\r\n").encode())
            time.sleep(PAUSE)
            reply = json.loads(raw.readline())
            assert reply["RetData"] == [-17.4], reply
        return (time.perf_counter() - start) / n
    finally:
        raw.close()


def driver_readings(port, n):
    link = _ComPortConn(port)
    assert link.initConnection()
    try:
        pd = PD(SN, port, -2, link)
        start = time.perf_counter()
        for _ in range(n):
            ret = pd.getPowerValue(FREQ)
            assert ret.RetCode is RetCode.OK, ret
        return (time.perf_counter() - start) / n
    finally:
        link.closeConnection()


def calibrate(port):
    link = _ComPortConn(port)
    assert link.initConnection()
    try:
        assert PD(SN, port, -2, link).setCaliConfig(CALIBRATION).RetCode is RetCode.OK
    finally:
        link.closeConnection()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--iterations", type=int, default=200)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()

    sim, port = start_detector()
    try:
        calibrate(port)
        driver_readings(port, args.iterations // 10)  # warm up both ends
        runs = interleaved_rounds(args.rounds, {
            "raw json exchange": lambda: raw_readings(port, args.iterations),
            "PD.getPowerValue (Python)": lambda: driver_readings(port, args.iterations),
        })
    finally:
        sim.stdin.close()
        sim.wait(10)

    print_ratio_table(f"{args.rounds} rounds of {args.iterations} readings, per reading:", runs,
                      "raw json exchange", unit="ms")

if __name__ == "__main__":
    main()
