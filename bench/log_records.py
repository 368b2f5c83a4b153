"""What the library's log records cost with its default logging (every DEBUG record into the
log file, as the facade's start-up sets it up), against the same work with the records off.

    python bench/log_records.py [--records N] [--calls N] [--seconds S] [--rounds R]

1. One core record into the log file, against a plain `logger.debug(...)` from Python into the
   same handler, and against the core record sent through Python's logging (what a filter on
   its logger makes it do). Goal: the core record at least ten times cheaper than Python's.
2. setBeamAngle of a 16-element beamformer through the facade over the loopback simulator,
   default logging against records off. Goal: at most twice the time.
3. Calls per second of one thread and of four threads, each steering its own simulated
   instrument through one facade, with the records off and with the default logging.
   Goal: four threads at least 3.2 times one thread's calls, either way. For scale, the same
   pairs of threads exchanging only the call's command line with their instruments by plain
   sockets: what this machine allows any Python client.

The console handler is quieted (WARNING) for parts 2 and 3: the measured calls write no
warning, and a terminal's speed is no part of the library's.
"""

import argparse
import logging
import os
import statistics
import sys
import tempfile
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "sim"))

import orvcore._orvcore as native  # noqa: E402
from orvcore.ORVCoreService import ORVCoreService  # noqa: E402
from orvcore.QEXLogging import LogFileHandler  # noqa: E402
from orvcore.QEXPublic import RFMode  # noqa: E402

import steering  # noqa: E402
from bench_logging import set_library_level  # noqa: E402
from ratio_table import interleaved_rounds, print_ratio_table  # noqa: E402
from sim_peer import raw_socket, start_peer, stop_peer  # noqa: E402

SERIALS = ("SN1", "SN2", "SN3", "SN4")
TRACE = "[CMD][RECV] 0"


def quiet_console():
    for handler in logging.getLogger().handlers:
        if not isinstance(handler, LogFileHandler):
            handler.setLevel(logging.WARNING)


# ---- 1. one record -----------------------------------------------------------------------------

def core_records(n):
    records = [("Comm", logging.DEBUG, TRACE)] * n
    start = time.perf_counter()
    native.testing.emit_logs_in_operation(records)
    return (time.perf_counter() - start) / n


def python_records(n):
    logger = logging.getLogger("Comm")
    start = time.perf_counter()
    for _ in range(n):
        logger.debug(TRACE)
    return (time.perf_counter() - start) / n


def core_records_through_python(n):
    logger = logging.getLogger("Comm")
    keep_all = logging.Filter()  # passes every record; its presence alone routes through Python
    logger.addFilter(keep_all)
    try:
        return core_records(n)
    finally:
        logger.removeFilter(keep_all)


def record_costs(n, rounds):
    core_records(1)  # the logger's name is read from the next operation on
    runs = interleaved_rounds(rounds, {
        "Python logger.debug": lambda: python_records(n),
        "core record (native)": lambda: core_records(n),
        "core record via Python": lambda: core_records_through_python(n),
    })
    print_ratio_table(f"1. one record into the log file ({n} per round; goal: core at most "
                      "0.1 of Python)", runs, "Python logger.debug")


# ---- 2. and 3. steering through the facade ------------------------------------------------------

def prepare(root):
    files = Path(root) / "files"
    files.mkdir(parents=True, exist_ok=True)
    for sn in SERIALS:
        steering.cali_tables.CaliTable(sn=sn, boards=4, steps=(1, 2, 3, 4), gains=(steering.GAIN,),
                                       phases=tuple(range(0, 360, 5))).write(files)
    steering.KIT.write(files)


def open_instruments(service, peers):
    for sn, (_, host, _) in zip(SERIALS, peers):
        assert service.initDev(sn, host, 8).RetCode.name == "OK"
        service.setOperatingFreq(sn, steering.FREQ)
        service.getTesselList(sn)
        service.selectTessel(sn, steering.KIT.name)
        service.setRFMode(sn, RFMode.TX)


def steer(service, sn, n):
    start = time.perf_counter()
    for _ in range(n):
        ret = service.setBeamAngle(sn, steering.GAIN, steering.THETA, steering.PHI)
    assert ret.RetCode.name == "OK", ret
    return (time.perf_counter() - start) / n


def with_records(on, measure):
    set_library_level(logging.DEBUG if on else logging.WARNING)
    try:
        return measure()
    finally:
        set_library_level(logging.DEBUG)


def calls_per_second(call, threads, seconds):
    """Calls per second of `threads` threads, thread i making call(i) over and over."""
    counts = [0] * threads
    barrier = threading.Barrier(threads + 1)
    deadline = []

    def drive(index):
        barrier.wait()
        while time.perf_counter() < deadline[0]:
            call(index)
            counts[index] += 1

    workers = [threading.Thread(target=drive, args=(i,)) for i in range(threads)]
    for w in workers:
        w.start()
    deadline.append(time.perf_counter() + seconds)
    barrier.wait()
    for w in workers:
        w.join()
    return sum(counts) / seconds


def steering_call(service):
    def call(index):
        ret = service.setBeamAngle(SERIALS[index], steering.GAIN, steering.THETA, steering.PHI)
        assert ret.RetCode.name == "OK", ret
    return call


def sent_line(service):
    """The line a steering call sends its instrument, read off the call's own trace."""
    messages = []
    catch = logging.Handler()
    catch.emit = lambda record: messages.append(record.getMessage())
    comm = logging.getLogger("Comm")
    comm.addHandler(catch)
    try:
        steer(service, SERIALS[0], 1)
    finally:
        comm.removeHandler(catch)
    prefix = '[CMD][SEND] "'
    return next(m for m in messages if m.startswith(prefix))[len(prefix):-1] + "\r\n"


def exchange_call(sockets, line):
    """The same exchange by a plain socket, as a lab script without the library would make it."""
    payload = line.encode()

    def call(index):
        sockets[index].sendall(payload)
        sockets[index].recv(4096)
    return call


def facade_costs(service, n, rounds):
    steer(service, SERIALS[0], n // 10)  # warm up, and every logger name read
    runs = interleaved_rounds(rounds, {
        "records off": lambda: with_records(False, lambda: steer(service, SERIALS[0], n)),
        "default logging": lambda: with_records(True, lambda: steer(service, SERIALS[0], n)),
    })
    print_ratio_table(f"2. setBeamAngle, 16 elements, facade over loopback ({n} calls per round; "
                      "goal: default logging at most 2.0)", runs, "records off")


def paired_ratio(name, measure, rounds):
    # In pairs, one thread then four: this machine's speed drifts over a run, and a ratio of
    # two runs made seconds apart is what the drift spoils least.
    one, four = [], []
    for _ in range(rounds):
        one.append(measure(1))
        four.append(measure(4))
    ratios = [f / o for o, f in zip(one, four)]
    print(f"  {name:16s} 1 thread {statistics.median(one):8.0f}/s   4 threads "
          f"{statistics.median(four):8.0f}/s   ratio {statistics.median(ratios):5.2f}"
          f"  (best {max(ratios):5.2f})")


def thread_scaling(service, peers, seconds, rounds):
    print(f"3. setBeamAngle calls per second, one instrument per thread ({seconds} s per run; "
          "goal: 4 threads at least 3.2 times 1 thread)")
    steer_each = steering_call(service)
    for on, name in ((False, "records off"), (True, "default logging")):
        paired_ratio(name, lambda threads: with_records(
            on, lambda: calls_per_second(steer_each, threads, seconds)), rounds)
    # What the machine gives threads that only exchange the call's line with their
    # instruments: the loopback, the simulators and the GIL's hand-overs bound the library's
    # figure too.
    line = sent_line(service)
    sockets = [raw_socket(host, port) for _, host, port in peers]
    try:
        paired_ratio("plain sockets", lambda threads: calls_per_second(
            exchange_call(sockets, line), threads, seconds), rounds)
    finally:
        for s in sockets:
            s.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--records", type=int, default=20000)
    parser.add_argument("--calls", type=int, default=500)
    parser.add_argument("--seconds", type=float, default=2.0)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="orv_log_records_") as root:
        prepare(root)
        os.chdir(root)
        peers = [start_peer("--family", "beamformer") for _ in SERIALS]
        try:
            service = ORVCoreService(working_root=root)
            record_costs(args.records, args.rounds)
            quiet_console()
            open_instruments(service, peers)
            facade_costs(service, args.calls, args.rounds)
            thread_scaling(service, peers, args.seconds, args.rounds)
            for sn in SERIALS:
                service.DeInitDev(sn)
        finally:
            for peer, _, _ in peers:
                stop_peer(peer)


if __name__ == "__main__":
    main()
