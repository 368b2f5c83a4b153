"""What a LAN scan costs beside other scans of its network namespace: the time of one scan
(twelve instruments answering) alone, beside one process scanning in a loop, and as one of five
looping processes. Scans take turns first come first served, so a scan should take its own
window plus at most one turn of each scanner beside it.

    sudo python bench/lan_scan_turns.py [--rounds N] [--mode SCAN_FAST|SCAN_NORMAL]

Needs root: everything runs on a private LAN of two network namespaces made for the occasion
(tests/sim/private_lan.py); nothing is sent on the machine's own network.
"""

import argparse
import json
import statistics
import subprocess
import sys
import time
from pathlib import Path

SIM = Path(__file__).resolve().parent.parent / "tests" / "sim"
sys.path.insert(0, str(SIM))

from private_lan import PrivateLan  # noqa: E402

JOB = SIM / "lan_scan_job.py"


def start_twelve_instruments(lan):
    hosts = [f"10.77.0.{40 + n}" for n in range(11)]
    for host in hosts:
        lan.add_instrument_address(host)
    lan.start("discovery_responder.py", "--reply", "QA-{ip},{ip},5", "--lifetime", "3600",
              *(arg for host in ["10.77.0.2", *hosts] for arg in ("--source", host)))


def start_job(lan, job):
    return lan.start_scanning([sys.executable, str(JOB), json.dumps(job)],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def measured_scans(lan, mode, rounds, loopers):
    """Elapsed seconds of `rounds` scans of one process beside `loopers` looping processes,
    and the outcomes of those that did not list the twelve instruments once each."""
    beside = [start_job(lan, {"scanner": "rounds", "mode": mode, "rounds": 10_000})
              for _ in range(loopers)]
    try:
        time.sleep(2.0 if loopers else 0)  # the loopers are scanning by now
        done = lan.run_scanning([sys.executable, str(JOB),
                                 json.dumps({"scanner": "rounds", "mode": mode,
                                             "rounds": rounds})],
                                timeout=600, capture_output=True, text=True)
    finally:
        for proc in beside:
            proc.kill()
            proc.communicate()
    out = json.loads(done.stdout.strip().splitlines()[-1])
    short = [f"{s['code']} {s['msg']} ({len(s['data'] or [])} lines)" for s in out["scans"]
             if s["code"] != "OK" or len(set(s["data"])) != len(s["data"]) or len(s["data"]) != 12]
    return [s["elapsed"] for s in out["scans"]], short


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=10)
    parser.add_argument("--mode", default="SCAN_FAST", choices=["SCAN_FAST", "SCAN_NORMAL"])
    args = parser.parse_args()
    with PrivateLan(subnets=1) as lan:
        start_twelve_instruments(lan)
        print(f"{args.mode}, {args.rounds} scans measured, twelve instruments")
        print(f"{'beside':>26} {'median s':>9} {'max s':>7} {'complete':>9}")
        for loopers, label in [(0, "alone"), (1, "one looping process"),
                               (4, "four looping (five in all)")]:
            elapsed, short = measured_scans(lan, args.mode, args.rounds, loopers)
            print(f"{label:>26} {statistics.median(elapsed):9.2f} {max(elapsed):7.2f} "
                  f"{'NO' if short else 'yes':>9}")
            for outcome in short:
                print(f"{'':>26} {outcome}")


if __name__ == "__main__":
    main()
