"""Beam steering of a QuarnAlto28A (one chain of four ICs) on a calibration table with a record
for every 5-degree phase: angle -> phase matrix -> device steps -> the MODULE_CTRL_ line.

    python bench/steering.py [--iterations N] [--rounds R] [--cpp build/bench/steering]

Compared: `reference_line` below, the same computation in plain Python with the records in
dicts (its order of operations follows the library's, so both give the same line), against
the C++ core (`--cpp`, the driver over an in-process link that answers 0; goal: at least 50
times faster). Also printed: setBeamAngle through the binding over an in-process Python link,
and through the facade over the loopback simulator beside a raw socket exchange of one line.
"""

import argparse
import math
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "sim"))

import cali_tables  # noqa: E402
import kit_tables  # noqa: E402
from ratio_table import interleaved_rounds  # noqa: E402

SN = "SN1"
FREQ = 28
GAIN, THETA, PHI = -6.5, 30, 45
LAYOUT = {"chains": [4], "ic_order": [3, 2, 1, 0], "channels": 4, "per_row": 4, "boards": 4}
KIT = kit_tables.Kit(name="Kit16", dev_type=8, spacing=(5.0, 5.0), steering_h=(-60.0, 60.0),
                     offset_tx=tuple((ch * 45) % 360 for ch in range(16)),
                     offset_rx=tuple(0 for _ in range(16)))


def table():
    """COM steps 1 to 4 (all cover GAIN); records for GAIN and every 5-degree phase."""
    return cali_tables.CaliTable(sn=SN, boards=4, steps=(1, 2, 3, 4), gains=(GAIN,),
                                 phases=tuple(range(0, 360, 5)))


# ---- the reference: plain Python, records in dicts ------------------------------------------

def phase_matrix(freq, spacing, theta, phi, chains, channels, per_row, polarizations=1):
    lumda = 3 * pow(10, 2.0) / freq
    spacing_x, spacing_y = spacing
    t, p = math.radians(theta), math.radians(phi)
    diff_x = math.degrees(spacing_x * 2 * math.pi / lumda * math.sin(t) * math.cos(p))
    diff_y = math.degrees(spacing_y * 2 * math.pi / lumda * math.sin(t) * math.sin(p))
    if abs(theta) > 30 and polarizations < 2:
        factor = 1 + 0.015 * (abs(theta) - 31)
        diff_x, diff_y = diff_x * factor, diff_y * factor
    rows, base_y, matrix = int(channels / per_row), 0, []
    for ics in chains:
        per_chain = []
        for _ in range(ics):
            per_ic = []
            for _ in range(rows):
                for k in range(per_row):
                    per_ic.append(base_y + k * diff_x)
                base_y = base_y + diff_y
            per_chain.append(per_ic)
        matrix.append(per_chain)
    return matrix


def snap(deg, step=5):
    d = round(deg, 1) % 360
    base = int(d / step)
    if d % step >= step / 2:
        base += 1
    return base * step % 360


def device_steps(tree, kit_offsets, mode, gains, phases, chain, ics, channels):
    """(disable, phase steps, gain steps, COM) per IC position of one chain."""
    out = []
    for i in range(ics):
        section = tree[f"BOARD_{i + 1}"][mode]
        offsets = list(section["OFFSET_CHIP_1"].values())
        snapped = [snap(phases[chain][i][k] + kit_offsets[i * channels + k] + offsets[k])
                   for k in range(channels)]
        ic_gains = gains[chain][i]
        low, high = min(ic_gains), max(ic_gains)
        best, chosen = 100, None
        for name, (hi, lo) in section["COMSTEPDR"].items():
            if not (float(lo) <= low and float(hi) >= high):
                continue
            step = section["DATA_CHIP_1"][name]
            records = [step.get(f"{k + 1}_{int(ic_gains[k] * 10)}_{snapped[k]}")
                       for k in range(channels)]
            if any(r is None for r in records):
                continue
            score = sum(r[2] + 0.1 * r[3] for r in records)
            if score < best:
                best, chosen = score, (int(name[4:]), records)
        com, records = chosen
        out.append(([0] * channels, [r[1] for r in records], [r[0] for r in records], com))
    return out


def reference_line(tree, kit_offsets, gain, theta, phi, freq=FREQ, spacing=KIT.spacing,
                   layout=LAYOUT, mode="TX", mode_value=1):
    """The live line of chain 0 after setBeamAngle(gain, theta, phi) in TX."""
    chains, channels = layout["chains"], layout["channels"]
    phi = phi % 360  # more than one board: phi is only reduced
    phases = phase_matrix(freq, spacing, theta, phi, chains, channels, layout["per_row"])
    gains = [[[gain] * channels for _ in range(ics)] for ics in chains]
    steps = device_steps(tree, kit_offsets, mode, gains, phases, 0, chains[0], channels)
    fields = [chains[0], mode_value, 0]
    for position in range(chains[0]):
        disable, phase_steps, gain_steps, com = steps[layout["ic_order"][position]]
        fields += disable + phase_steps + gain_steps + [com]
    return "MODULE_CTRL_ " + ",".join(str(f) for f in fields)


# ---- the measured sides ------------------------------------------------------------------------

def prepare_root(root):
    files = Path(root) / "files"
    files.mkdir(parents=True, exist_ok=True)
    table().write(files)
    KIT.write(files)
    return files


def reference_calls(tree, n):
    start = time.perf_counter()
    for _ in range(n):
        reference_line(tree, KIT.offset_tx, GAIN, THETA, PHI)
    return (time.perf_counter() - start) / n


def cpp_calls(binary, root, n):
    out = subprocess.run([binary, str(root), str(n)], check=True, capture_output=True,
                         text=True).stdout
    return float(out.split()[-1])


class AnsweringLink:
    """An in-process link for the binding: every command is accepted."""

    def __init__(self):
        from orvcore.QEXUtils import RetType
        self._ok = RetType(data=0)
        self._fw = RetType(data="1.2.11")

    def sendCmd(self, cmd, rspType=None, user_delay=0.01):
        return self._fw if cmd.startswith("QUERY_FW_VERSION") else self._ok


def binding_calls(root, n):
    from orvcore.QEXPublic import RFMode
    from orvcore.QEXUtils import _Utils
    from orvcore.qexdev.DevQuarnAlto import QuarnAlto28A

    files = Path(root) / "files"
    _Utils._initRoot(str(root), str(files), str(Path(root) / "log"))
    d = QuarnAlto28A(SN, "127.0.0.1", 8, AnsweringLink())
    assert d._instanceInit().RetCode.name == "OK"
    assert d._loadCalibrationTable(True).RetCode.name == "OK"
    d._tessel_mgt.parse()
    d._tessel_mgt._selectTessel(KIT.name)
    d.setRFMode(RFMode.TX)
    start = time.perf_counter()
    for _ in range(n):
        d.setBeamAngle(GAIN, THETA, PHI)
    return (time.perf_counter() - start) / n


def facade_and_raw_calls(root, n):
    from orvcore.ORVCoreService import ORVCoreService
    from orvcore.QEXPublic import RFMode
    from sim_peer import raw_socket, start_peer, stop_peer

    line = reference_line(table().tree(), KIT.offset_tx, GAIN, THETA, PHI) + "\r\n"
    peer, host, port = start_peer("--family", "beamformer")
    try:
        service = ORVCoreService(working_root=str(root))
        assert service.initDev(SN, host, 8).RetCode.name == "OK"
        service.setOperatingFreq(SN, FREQ)
        service.getTesselList(SN)
        service.selectTessel(SN, KIT.name)
        service.setRFMode(SN, RFMode.TX)
        start = time.perf_counter()
        for _ in range(n):
            service.setBeamAngle(SN, GAIN, THETA, PHI)
        facade = (time.perf_counter() - start) / n
        service.DeInitDev(SN)
        with raw_socket(host, port) as s:
            start = time.perf_counter()
            for _ in range(n):
                s.sendall(line.encode())
                s.recv(64)
            raw = (time.perf_counter() - start) / n
    finally:
        stop_peer(peer)
    return facade, raw


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--iterations", type=int, default=2000)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--cpp", help="the built C++ benchmark (steering)")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="orv_steering_") as root:
        prepare_root(root)
        tree = table().tree()
        # The two take turns, round after round: this machine's speed drifts over seconds, and
        # best against best of rounds made side by side is what the drift spoils least.
        sides = {"reference": lambda: reference_calls(tree, args.iterations)}
        if args.cpp:
            sides["core"] = lambda: cpp_calls(args.cpp, root, args.iterations)
        runs = interleaved_rounds(args.rounds, sides)
        reference = runs["reference"]
        print(f"pure Python reference:        {min(reference) * 1e6:9.2f} us per call")
        if args.cpp:
            core = runs["core"]
            ratio = min(reference) / min(core)
            print(f"C++ core, in-process link:    {min(core) * 1e6:9.2f} us per call "
                  f"({ratio:.0f} times faster; goal at least 50)")
        binding = [binding_calls(root, args.iterations) for _ in range(args.rounds)]
        print(f"through the binding:          {min(binding) * 1e6:9.2f} us per call")
        facade, raw = facade_and_raw_calls(root, max(1, args.iterations // 10))
        print(f"through the facade, loopback: {facade * 1e6:9.2f} us per call "
              f"(raw exchange of the line {raw * 1e6:.2f} us; "
              f"median reference {statistics.median(reference) * 1e6:.2f} us)")


if __name__ == "__main__":
    main()
