"""JSON documents as a lab reads and writes them, side by side with Python's json module in one
process: RetType.reload against json.loads and toJson against json.dumps, on a beam table of
about 4 MB and one of about 50 MB (made here, the same each run), in CPU time and in peak
memory; then a table manager's load of the same table's file against json.load of it, its
save, and a reply of a few hundred bytes; then documents of non-ASCII text (Latin-1, CJK,
emoji beside CJK, each written raw and as escapes) and one of 100,000 distinct 210-character
keys.

    .venv/bin/python bench/json_documents.py [--sizes 4,50] [--repeat N]

Goals: reload and toJson at most 1.0x json's CPU time, for every shape; peak memory at most
1.5x json.loads's for reading and 2x json.dumps's for writing; a table manager's load within
1.5x json.load's time and peak memory. Memory is measured in a child process per figure (the
growth of resident memory past the level before the call, its high-water mark reset). A
reload's result is let go outside the timed call, as json.loads's is.
"""

import argparse
import gc
import json
import os
import random
import subprocess
import sys
import tempfile
import time
from pathlib import Path

TESTS = Path(__file__).resolve().parents[1] / "tests" / "python"
SN = "D2823E001-28"
MIB = 1024 * 1024
SEED = 20260101


def beam_entry(rng, index):
    """A beam of either kind, as a table holds it: a steered beam or a channel set-up."""
    if index % 4:
        return {"beam_description": f"sweep {index}", "beam_type": 0,
                "beam_config": {"db": round(rng.uniform(-12, 0), 2),
                                "theta": rng.randrange(-60, 61), "phi": rng.randrange(360)}}
    groups = {}
    for board in range(1, 5):
        group = {"common_db": round(rng.uniform(-7, 10), 1)}
        for ch in range(1, 5):
            group[f"channel_{ch}"] = {"sw": rng.randrange(2), "db": round(rng.uniform(1, 3.5), 1),
                                      "deg": rng.randrange(360) + rng.choice([0.0, 0.25, 0.5])}
        groups[f"board_{board}"] = group
    return {"beam_description": "channel set-up é", "beam_type": 1, "channel_config": groups}


def beam_table(megabytes):
    rng = random.Random(SEED)
    table = {"VERSION": "v2.0.0", "SN": SN, "DEV_TYPE": 7, "FREQ": 28, "TESSEL_NAME": "",
             "TX": {}, "RX": {}}
    size, index = 200, 0
    while size < megabytes * 1e6:
        index += 1
        beam = beam_entry(rng, index)
        table["TX" if index % 2 else "RX"][str(index)] = beam
        size += len(json.dumps(beam)) + len(str(index)) + 6
    return table


def reply_table():
    return {"code": 0, "msg": "ok", "data": {"sn": SN, "freq": 28, "temps": [41.5, 42.0, 40.75],
                                            "beam": {"db": -6.5, "theta": 12, "phi": 270}}}


def document(table):
    return {"RetCode": 0, "RetMsg": "loaded", "RetData": table}


def latin1_text(rng, n):
    return "".join(rng.choice("àéèêëïôùçÀÉßabcdefgh ") for _ in range(n))


def cjk_text(rng, n):
    return "".join(chr(rng.randrange(0x4E00, 0x9FFF)) for _ in range(n))


def emoji_or_cjk(rng, n):
    return "".join(chr(rng.randrange(0x1F600, 0x1F64F) if rng.random() < 0.5
                       else rng.randrange(0x4E00, 0x9FFF)) for _ in range(n))


def text_shapes():
    """Tables of non-ASCII text and of long distinct keys, about 2 to 20 MB each."""
    rng = random.Random(SEED)
    return {
        "Latin-1 names": {f"clé_{i}": {"nom": latin1_text(rng, 30), "gain": i * 0.5}
                          for i in range(60000)},
        "CJK labels": {f"键{i}": [cjk_text(rng, 20), i] for i in range(60000)},
        "emoji and CJK list": [emoji_or_cjk(rng, 12) for _ in range(120000)],
        "100,000 210-char keys": {f"k{i:06d}" + "x" * 203: i for i in range(100000)},
    }


# ---- the operations, each on its own input ---------------------------------------------------

def operations():
    from orvcore.QEXUtils import RetType
    return {
        "json.loads": lambda text: json.loads(text),
        "reload": reloaded,
        "json.dumps": lambda table: json.dumps(document(table)),
        "toJson": lambda table: RetType(msg="loaded", data=table).toJson(),
    }


def reloaded(text):
    """The result, kept: its data is let go after the timing, as json.loads's result is."""
    from orvcore.QEXUtils import RetType
    r = RetType()
    r.reload(text)
    return r


def best_cpu(repeat, fn, arg):
    best = float("inf")
    for _ in range(repeat):
        gc.collect()
        start = time.process_time()
        kept = fn(arg)
        best = min(best, time.process_time() - start)
        del kept
    return best


# ---- peak memory, in a child process ---------------------------------------------------------

def status_kib(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError(field)


def measure_peak(op, megabytes):
    """Child side: the growth of resident memory while `op` runs, in MiB."""
    table = beam_table(megabytes)
    arg = json.dumps(document(table)) if op in ("json.loads", "reload") else table
    if op in ("json.loads", "reload"):
        del table
    fn = operations()[op]
    gc.collect()
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")  # resets the high-water mark to the resident size now
    before = status_kib("VmRSS")
    kept = fn(arg)
    peak = status_kib("VmHWM")
    del kept
    print(json.dumps({"peak": (peak - before) / 1024}))


def peak_of(op, megabytes):
    done = subprocess.run([sys.executable, __file__, "--peak", op, str(megabytes)],
                          capture_output=True, text=True, timeout=600, check=True)
    return json.loads(done.stdout.splitlines()[-1])["peak"]


# ---- a table manager's load and save --------------------------------------------------------

def json_load_figures(path, repeat):
    """Child side: json.load of the table's file, as table_manager_figures measures a load:
    the growth of resident memory over the first, the best time of `repeat`."""
    gc.collect()
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")
    before = status_kib("VmRSS")
    times = []
    for _ in range(repeat):
        start = time.process_time()
        with open(path) as f:
            table = json.load(f)
        times.append(time.process_time() - start)
        if len(times) == 1:
            peak = status_kib("VmHWM")
        del table
    return {"load": min(times), "peak": (peak - before) / 1024}


def table_manager_figures(megabytes, repeat):
    """Child side: the best load and save times of a table of `megabytes`, and the growth of
    resident memory over a load; or, with "--json-load", json.load's figures for its file."""
    sys.path.insert(0, str(TESTS))
    from beam_support import manager
    from orvcore.QEXUtils import _Utils
    with tempfile.TemporaryDirectory() as root:
        files = Path(root) / "files"
        (files / "BeamTable").mkdir(parents=True)
        _Utils._initRoot(root, str(files), root + "/log")
        path = files / "BeamTable" / f"Beam_Configuration_{SN}_28GHz.json"
        path.write_text(json.dumps(beam_table(megabytes), indent=2, ensure_ascii=False))
        if "--json-load" in sys.argv:
            print(json.dumps(json_load_figures(path, repeat)))
            return
        gc.collect()
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
        before = status_kib("VmRSS")
        m = manager()
        answer = m._load(28)
        peak = status_kib("VmHWM")
        assert answer.RetCode.value == 0, str(answer)
        del answer
        gc.collect()
        kept = status_kib("VmRSS")
        loads, saves = [], []
        for _ in range(repeat):
            fresh = manager()
            start = time.process_time()
            loaded = fresh._load(28)
            loads.append(time.process_time() - start)
            del loaded  # let go outside the timed call, as json.load's table is
            start = time.process_time()
            saved = fresh._saveToBeamTableFile()
            saves.append(time.process_time() - start)
            assert saved.RetCode.value == 0, str(saved)
            del fresh
        print(json.dumps({"load": min(loads), "save": min(saves),
                          "peak": (peak - before) / 1024, "kept": (kept - before) / 1024}))


def table_figures(megabytes, repeat, *extra):
    done = subprocess.run([sys.executable, __file__, "--table", str(megabytes), str(repeat),
                           *extra], capture_output=True, text=True, timeout=900, check=True)
    return json.loads(done.stdout.splitlines()[-1])


# ---- the report ------------------------------------------------------------------------------

def verdict(ratio, goal):
    return "ok" if ratio <= goal else "MISSED"


def report_size(megabytes, repeat):
    ops = operations()
    table = beam_table(megabytes)
    text = json.dumps(document(table))
    print(f"\nbeam table of {len(text) / 1e6:.1f} MB ({len(table['TX']) + len(table['RX'])} beams)")
    times = {"json.loads": best_cpu(repeat, ops["json.loads"], text),
             "reload": best_cpu(repeat, ops["reload"], text),
             "json.dumps": best_cpu(repeat, ops["json.dumps"], table),
             "toJson": best_cpu(repeat, ops["toJson"], table)}
    del table, text
    peaks = {op: peak_of(op, megabytes) for op in times}
    for ours, theirs, mem_goal in (("reload", "json.loads", 1.5), ("toJson", "json.dumps", 2.0)):
        t, m = times[ours] / times[theirs], peaks[ours] / max(peaks[theirs], 1e-9)
        print(f"  {ours:7s} {times[ours] * 1e3:8.1f} ms CPU, {theirs} {times[theirs] * 1e3:8.1f} ms"
              f": {t:.2f}x (goal <= 1.0x, {verdict(t, 1.0)})")
        print(f"  {ours:7s} peak +{peaks[ours]:6.1f} MiB, {theirs} +{peaks[theirs]:6.1f} MiB"
              f": {m:.2f}x (goal <= {mem_goal}x, {verdict(m, mem_goal)})")
    # Each side in three children, one after the other, so that a busy moment of the machine
    # does not fall on one side only; the best time and the lowest peak of each.
    rounds = [(table_figures(megabytes, max(1, repeat // 2)),
               table_figures(megabytes, max(1, repeat // 2), "--json-load")) for _ in range(3)]
    figures = {key: min(ours[key] for ours, _ in rounds) for key in ("load", "save", "peak", "kept")}
    theirs = {key: min(them[key] for _, them in rounds) for key in ("load", "peak")}
    t, m = figures["load"] / theirs["load"], figures["peak"] / max(theirs["peak"], 1e-9)
    print(f"  table manager: _load {figures['load'] * 1e3:.1f} ms CPU, json.load"
          f" {theirs['load'] * 1e3:.1f} ms: {t:.2f}x (goal <= 1.5x, {verdict(t, 1.5)})")
    print(f"  table manager: _load peak +{figures['peak']:.1f} MiB, json.load"
          f" +{theirs['peak']:.1f} MiB: {m:.2f}x (goal <= 1.5x, {verdict(m, 1.5)});"
          f" kept after it +{figures['kept']:.1f} MiB")
    print(f"  table manager: _saveToBeamTableFile {figures['save'] * 1e3:.1f} ms CPU")


def report_text_shapes(repeat):
    from orvcore.QEXUtils import RetType
    ops = operations()
    print("\nnon-ASCII text and long keys, CPU time (goal <= 1.0x):")
    for name, table in text_shapes().items():
        for ensure_ascii in (False, True):
            text = json.dumps(document(table), ensure_ascii=ensure_ascii)
            ours, theirs = best_cpu(repeat, ops["reload"], text), best_cpu(repeat, json.loads, text)
            form = "escaped" if ensure_ascii else "raw"
            print(f"  {name:22s} {form:7s} {len(text) / 1e6:5.1f} MB: reload {ours * 1e3:7.1f} ms,"
                  f" json.loads {theirs * 1e3:7.1f} ms: {ours / theirs:.2f}x"
                  f" ({verdict(ours / theirs, 1.0)})")
        r = RetType(msg="loaded", data=table)
        ours = best_cpu(repeat, lambda _: r.toJson(), None)
        theirs = best_cpu(repeat, ops["json.dumps"], table)
        print(f"  {name:22s} written       : toJson {ours * 1e3:7.1f} ms,"
              f" json.dumps {theirs * 1e3:7.1f} ms: {ours / theirs:.2f}x"
              f" ({verdict(ours / theirs, 1.0)})")


def report_small(repeat):
    from orvcore.QEXUtils import RetType
    table = reply_table()
    text = json.dumps(document(table))
    rounds = 2000
    def per_call(fn):
        best = float("inf")
        for _ in range(repeat):
            start = time.perf_counter()
            for _ in range(rounds):
                fn()
            best = min(best, (time.perf_counter() - start) / rounds)
        return best * 1e6
    r = RetType(msg="loaded", data=table)
    print(f"\nreply of {len(text)} bytes, per call (best of {repeat} x {rounds}):")
    print(f"  reload {per_call(lambda: RetType().reload(text)):6.2f} us,"
          f" json.loads {per_call(lambda: json.loads(text)):6.2f} us")
    print(f"  toJson {per_call(r.toJson):6.2f} us,"
          f" json.dumps {per_call(lambda: json.dumps(document(table))):6.2f} us")


def main():
    if sys.argv[1:2] == ["--peak"]:
        return measure_peak(sys.argv[2], float(sys.argv[3]))
    if sys.argv[1:2] == ["--table"]:
        return table_manager_figures(float(sys.argv[2]), int(sys.argv[3]))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", default="4,50", help="table sizes in MB, comma-separated")
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()
    for megabytes in (float(s) for s in args.sizes.split(",")):
        report_size(megabytes, args.repeat if megabytes < 20 else max(2, args.repeat // 2))
    report_small(args.repeat)
    report_text_shapes(args.repeat)
    return None


if __name__ == "__main__":
    main()
