"""One full fast-beam upload of the dual-polarisation beamformer (324 lines): (a) the core
called from C++ over a link answering at once (bench/fast_beam_sync.cpp), (b)
syncFastBeamConfig called from Python over the same C++ link
(orvcore._orvcore.testing.AnsweringLink), (c) a pure-Python upload written from the upload
rules over a Python link answering at once.

    .venv/bin/python bench/fast_beam_sync.py --cpp build/cpp/fast_beam_sync [--rounds N]

Goals: (b) within 10 % of (a); (c) at least 10 times slower than (b).
"""

import argparse
import subprocess
import time
from pathlib import Path

import orvcore._orvcore as native
from orvcore.QEXPublic import RetCode
from orvcore.QEXUtils import RetType, RspType
from orvcore.qexdev.DevQuarnCora import QuarnCora

from bench_logging import compare_at_info
from ratio_table import print_ratio_table
from steering_reference import azel_to_thetaphi

REPLIES = {"QUERY_FW_VERSION": "1.0.0.2", "GET_FPGA_VER": "0.2.4.4", "ExtCtrl_EN?": "0"}
RESTRICTED_GAIN_DB = (1.5, 6.5)


class PythonLink:
    """A Python link answering at once, as the C++ AnsweringLink does."""

    def __init__(self):
        self.commands = 0

    def sendCmd(self, cmd, rspType=RspType.RSP_NONE, user_delay=0.01):
        self.commands += 1
        return RetType(data=REPLIES.get(cmd.split(" ", 1)[0].strip(), "OK"))


class Result:
    """The result record of the pure-Python version."""

    def __init__(self, ok=True, data=None):
        self.ok, self.data = ok, data


class PhaseEntry:
    def __init__(self, config_id):
        self.config_id, self.mode, self.freq = config_id, "theta_phi_deg", 28000000.0
        self.theta_phi_deg, self.az_el_deg = (0, 0), None


class GainEntry:
    def __init__(self, config_id):
        self.config_id, self.enable, self.com_gain_db, self.ele_gain_db = config_id, False, 0.0, 0


class Tables:
    """The in-memory tables: entries made on first read and kept."""

    def __init__(self):
        self.fbs, self.tdbs = {}, {0: {}, 1: {}}

    def getFBSBeamPattern(self, beam_id):
        return Result(data=self.fbs.setdefault(beam_id, PhaseEntry(beam_id)))

    def getTDBSBeamPattern(self, mode, beam_id):
        return Result(data=self.tdbs[mode].setdefault(beam_id, GainEntry(beam_id)))


class PurePythonUpload:
    """The upload rules in plain Python: a command table, the tables, the framing."""

    COMMANDS = {"_setBeamPatternEnable": "BEAM_PATTERN_STORE_EN",
                "_eraseBeamPattern": "BEAM_PATTERN_ERASE",
                "_setBeamPatternStoreFBS": "BEAM_PATTERN_STORE_FBS_BEAM",
                "_setBeamPatternStoreTDBS": "BEAM_PATTERN_STORE_TDBS_BEAM",
                "_applyBeamPatternToBFIC": "BEAM_PATTERN_APPLY_BFIC"}

    def __init__(self, link):
        self.link = link
        self.tables = Tables()
        self.slot = 0

    def call(self, name, arg=None, user_delay=None):
        cmd = self.COMMANDS[name] + ("" if arg is None else " " + str(arg)) + "\r\n"
        if "\r" in cmd[:-2] or "\n" in cmd[:-2]:
            raise ValueError("line break in a command")
        ret = self.link.sendCmd(cmd, RspType.RSP_STRING, 0.01 if user_delay is None else user_delay)
        return Result(ret.RetCode is RetCode.OK, ret.RetData)

    @staticmethod
    def position(chunk, last):
        return 1 if chunk == 0 else 2 if chunk == last else 0

    @staticmethod
    def db_to_step(db):
        return round(db * 2)

    def sync_pattern(self):
        args = []
        for beam_id in range(512):
            entry = self.tables.getFBSBeamPattern(beam_id).data
            if entry.mode == "theta_phi_deg":
                theta, phi = entry.theta_phi_deg
            else:
                theta, phi = azel_to_thetaphi(*entry.az_el_deg)
            args += [int(entry.freq * 1000), int(theta), int(phi)]
            if beam_id % 2:
                fields = [self.slot, beam_id // 2, self.position(beam_id // 2, 255)] + args
                ret = self.call("_setBeamPatternStoreFBS", ",".join(str(f) for f in fields))
                if not ret.ok:
                    return ret
                args = []
        return Result()

    def sync_gain(self):
        min_db, max_db = RESTRICTED_GAIN_DB
        for mode in (0, 1):
            args = []
            for beam_id in range(64):
                entry = self.tables.getTDBSBeamPattern(mode, beam_id).data
                com = self.db_to_step(max(max_db - entry.com_gain_db, min_db))
                ele = self.db_to_step(max(max_db - entry.ele_gain_db, min_db))
                args += [0 if entry.enable else 1, com, ele]
                if beam_id % 2:
                    fields = [self.slot, mode + 1, beam_id // 2,
                              self.position(beam_id // 2, 31)] + args
                    ret = self.call("_setBeamPatternStoreTDBS", ",".join(str(f) for f in fields))
                    if not ret.ok:
                        return ret
                    args = []
        return Result()

    def sync(self):
        try:
            result = self.call("_setBeamPatternEnable", "1")
            if result.ok:
                result = self.call("_eraseBeamPattern", user_delay=2)
            if result.ok:
                result = self.sync_pattern()
            if result.ok:
                result = self.sync_gain()
        finally:
            self.call("_setBeamPatternEnable", "0")
            self.call("_applyBeamPatternToBFIC", user_delay=2)
        return result


def timed(sync, count_commands, uploads):
    """The best of `uploads` uploads in a row: one alone is too short to time steadily."""
    best = None
    for _ in range(uploads):
        before = count_commands()
        start = time.perf_counter()
        result = sync()
        took = time.perf_counter() - start
        assert getattr(result, "ok", None) or result.RetCode is RetCode.OK
        assert count_commands() - before == 324
        best = took if best is None else min(best, took)
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cpp", required=True, help="the built C++ benchmark (fast_beam_sync)")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--uploads", type=int, default=50, help="uploads per round and side")
    args = parser.parse_args()
    binary = str(Path(args.cpp).resolve())
    compare_at_info()

    link = native.testing.AnsweringLink(REPLIES)
    driver = QuarnCora("QC-BENCH", "bench", 16, link)
    driver.syncFastBeamConfig()  # warm up; reads the FPGA version
    python_link = PythonLink()
    pure = PurePythonUpload(python_link)
    runs = {"(a) core from C++": [], "(b) syncFastBeamConfig from Python": [],
            "(c) pure Python": []}
    for _ in range(args.rounds):  # interleaved, so drift of the machine hits all alike
        out = subprocess.run([binary, str(args.uploads)], check=True, capture_output=True,
                             text=True)
        runs["(a) core from C++"].append(float(out.stdout.split()[1]))
        runs["(b) syncFastBeamConfig from Python"].append(
            timed(driver.syncFastBeamConfig, lambda: link.commands, args.uploads))
        runs["(c) pure Python"].append(timed(pure.sync, lambda: python_link.commands,
                                             args.uploads))
    print(f"{args.rounds} rounds, each the best of {args.uploads} uploads (324 lines each):")
    print_ratio_table("goals: (b) within 1.10 of (a); (c) at least 10 times (b)", runs,
                      "(a) core from C++", unit="ms")
    b = min(runs["(b) syncFastBeamConfig from Python"])
    print(f"  (c) / (b), best rounds: {min(runs['(c) pure Python']) / b:.1f}")


if __name__ == "__main__":
    main()
