"""The table the round-trip benchmarks print: per measured side, the best and the median time
of its rounds, each with its ratio to the baseline's."""

import statistics


def print_ratio_table(title, runs, baseline, unit="us"):
    """runs: name -> seconds per operation of each round; baseline: the name to compare with.

    The best round is the one least disturbed by the rest of the machine; the median shows how
    steady the numbers were.
    """
    scale = {"us": 1e6, "ms": 1e3}[unit]
    base_best, base_median = min(runs[baseline]), statistics.median(runs[baseline])
    width = max(len(name) for name in runs) + 2
    print(title)
    print(f"  {'':{width}s} {'best':>9s} {'ratio':>6s}  {'median':>9s} {'ratio':>6s}")
    for name, times in runs.items():
        best, median = min(times), statistics.median(times)
        print(f"  {name:{width}s} {best * scale:7.3f}{unit} {best / base_best:6.3f}  "
              f"{median * scale:7.3f}{unit} {median / base_median:6.3f}")


def interleaved_rounds(rounds, sides):
    """sides: name -> a call that runs one round and returns seconds per operation.

    The sides take turns within each round, so drift of the machine hits all of them alike.
    """
    runs = {name: [] for name in sides}
    for _ in range(rounds):
        for name, one_round in sides.items():
            runs[name].append(one_round())
    return runs
