"""Load time of a four-board calibration table: CalibrationTableManager.parse against
CPython's csv module reading the same file into lists, the least any Python reader pays.

    .venv/bin/python bench/cali_csv_load.py [--repeat N]

Prints both times (best of N) and their ratio; the goal is a ratio of at least 10.
"""

import argparse
import csv
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "sim"))

import cali_tables  # noqa: E402

from orvcore.QEXPublic import RetCode  # noqa: E402
from orvcore.QEXUtils import _Utils  # noqa: E402
from orvcore.qexdev.QEXTableManager import CalibrationTableManager  # noqa: E402


def best_of(repeat, fn):
    """Best time of `repeat` calls; each result is dropped only after its call was timed."""
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        kept = fn()
        best = min(best, time.perf_counter() - start)
        del kept
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=7)
    args = parser.parse_args()
    table = cali_tables.four_board_table()
    with tempfile.TemporaryDirectory() as tmp:
        files = Path(tmp) / "files"
        files.mkdir()
        _Utils._initRoot(tmp, str(files), str(Path(tmp) / "log"))
        path = table.write(files)
        def load():
            # A fresh manager each time: a beamformer reads its table once, at start-up.
            manager = CalibrationTableManager(table.sn, table.freq,
                                              lambda: (table.boards, table.ics, table.channels))
            result = manager.parse(table.freq)
            assert result.RetCode is RetCode.OK, str(result)
            return manager

        load()

        def read_lists():
            with open(path, newline="") as f:
                return list(csv.reader(f))

        rows = len(read_lists())
        ours = best_of(args.repeat, load)
        floor = best_of(args.repeat, read_lists)
        size_mb = path.stat().st_size / 1e6
    print(f"four-board table: {rows} rows, {size_mb:.1f} MB")
    print(f"CalibrationTableManager.parse : {ours * 1e3:8.1f} ms")
    print(f"csv.reader into lists         : {floor * 1e3:8.1f} ms")
    print(f"ratio                         : {floor / ours:8.1f}x (goal >= 10x)")


if __name__ == "__main__":
    main()
