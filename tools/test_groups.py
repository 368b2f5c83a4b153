"""Deals the Python test files into groups of about equal wall time, for scripts/test.sh to run
side by side.

    python3 tools/test_groups.py GROUPS FILE...

Prints one line per group: its files, separated by spaces. A file's time is read from
tests/python/durations.txt ("<seconds> <file>" per line, measured with pytest --durations);
a file not listed there counts as the median of those listed, so a new test file needs no
entry to run. The files go longest first, each to the group with the least time so far: dealt
in turn by name, the longest group ran five minutes past the shortest.
"""

import statistics
import sys
from pathlib import Path

DURATIONS = Path(__file__).resolve().parents[1] / "tests/python/durations.txt"


def measured():
    times = {}
    for line in DURATIONS.read_text().splitlines():
        if line.strip() and not line.startswith("#"):
            seconds, name = line.split()
            times[name] = float(seconds)
    return times


def deal(count, files, times):
    usual = statistics.median(times.values()) if times else 1.0
    groups = [[] for _ in range(count)]
    loads = [0.0] * count
    for name in sorted(files, key=lambda f: (-times.get(f, usual), f)):
        g = loads.index(min(loads))
        groups[g].append(name)
        loads[g] += times.get(name, usual)
    return groups


def main():
    count, files = int(sys.argv[1]), sys.argv[2:]
    for group in deal(count, files, measured()):
        print(" ".join(sorted(group)))


if __name__ == "__main__":
    main()
