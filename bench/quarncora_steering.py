"""The dual-polarisation beamformer's steering computation for 10 000 directions: the core
from C++ (bench/quarncora_steering.cpp) against a pure-Python version written from the
steering rules (direction cosines, gain split, attenuation and UD steps, the "SETBEAM" field
order of firmware 1.0.0.3).

    .venv/bin/python bench/quarncora_steering.py --cpp build/cpp/quarncora_steering [--count N]

Both sides compute the same lines (checked equal first); prints both times (best of the
rounds) and their ratio. Goal: C++ at least 20 times faster.
"""

import argparse
import subprocess
import time
from pathlib import Path

from steering_reference import azel_to_thetaphi

MAX_UD_GAIN_DB = 30
MAX_UD_GAIN_STEPS = 200
MAX_BF_GAIN_STEPS = 13
MAX_BF_GAIN_STEP_PER_IC = 10
SYNTHESIS_OFFSET = {2: 0, 3: 180, 4: 90, 5: 270}


def orders(count):
    """The same sequence as orders() in quarncora_steering.cpp."""
    out = []
    for i in range(count):
        az_el = i % 7 < 4
        first = (i * 37 % 1201) / 10 - 60 if az_el else float(i * 11 % 30)
        second = (i * 53 % 601) / 10 - 30 if az_el else float(i * 47 % 720 - 360)
        out.append((i % 6, i // 6 % 2, az_el, first, second, (i * 29 % 401) / 10))
    return out


def tmode(polar, rf_mode):
    return polar + 2 * rf_mode


def steering_lines(polar, rf_mode, az_el, first, second, gain_db):
    if gain_db > MAX_UD_GAIN_DB:
        ud_gain, bf_gain = MAX_UD_GAIN_DB, gain_db - MAX_UD_GAIN_DB
    else:
        ud_gain, bf_gain = gain_db, 0.0
    chains = [0, 1] if polar in SYNTHESIS_OFFSET else [polar]
    offsets = [0, SYNTHESIS_OFFSET.get(polar, 0)]
    if az_el:
        theta, phi = azel_to_thetaphi(first, second)
        theta, phi = round(theta), round(phi)
    else:
        theta, phi = int(first), int(second) % 360
    gain_step = round(bf_gain * 2)
    com_gain_step = min(gain_step, MAX_BF_GAIN_STEP_PER_IC)
    ele_gain_step = min(gain_step - com_gain_step, MAX_BF_GAIN_STEP_PER_IC)
    com_att_step = MAX_BF_GAIN_STEPS - com_gain_step
    ele_att_step = MAX_BF_GAIN_STEPS - ele_gain_step
    ud_word = MAX_UD_GAIN_STEPS - round(ud_gain * 4)
    lines = ["SET_UDIC_ATT %d,%d" % (tmode(chain, rf_mode), ud_word) for chain in chains]
    for chain, offset in zip(chains, offsets):
        fields = (com_att_step, ele_att_step, theta, phi, tmode(chain, rf_mode), offset)
        lines.append("SETBEAM " + ",".join(str(f) for f in fields))
    return lines


def python_lines(all_orders):
    lines = []
    for order in all_orders:
        lines.extend(steering_lines(*order))
    return lines


def timed(function, argument):
    start = time.perf_counter()
    function(argument)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cpp", required=True, help="the built C++ benchmark")
    parser.add_argument("--count", type=int, default=10000)
    parser.add_argument("--rounds", type=int, default=7)
    args = parser.parse_args()
    binary = str(Path(args.cpp).resolve())

    all_orders = orders(args.count)
    expected = python_lines(all_orders)
    cpp_lines = subprocess.run([binary, str(args.count), "--lines"], check=True,
                               capture_output=True, text=True).stdout.splitlines()
    assert cpp_lines == expected, "the C++ and Python lines differ"

    best_python = min(timed(python_lines, all_orders) for _ in range(args.rounds))
    out = subprocess.run([binary, str(args.count), str(args.rounds)], check=True,
                         capture_output=True, text=True).stdout.split()
    best_cpp = float(out[1])
    print(f"{args.count} directions, {len(expected)} lines (equal on both sides), best of "
          f"{args.rounds} rounds:")
    print(f"  pure Python  {best_python * 1e3:9.3f} ms")
    print(f"  C++ core     {best_cpp * 1e3:9.3f} ms")
    print(f"  ratio        {best_python / best_cpp:9.1f}  (goal: at least 20)")


if __name__ == "__main__":
    main()
