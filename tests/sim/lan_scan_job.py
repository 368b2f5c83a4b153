"""Runs one scan job of the LAN tests inside a test's network namespace and prints its outcome
as JSON on the last line. The job is a JSON object given as the only argument:

    {"scanner": "service" | "lan" | "two_services" | "rounds" | "fork_during_scan"
                | "rescan_in_handler" | "term_joins_scanner",
     "mode": "SCAN_NORMAL" | "SCAN_FAST", "rescan": bool, "connect": bool,
     "interrupt_after": seconds, "rounds": n, "fork_after": seconds, "signal_after": seconds,
     "shared_service": bool,
     "start_at": time.monotonic() of the moment to begin, "delay": seconds after it}

"service" scans through QEXCommService (and, with "connect", connects to the first instrument
found, asks its identity and operating status); "lan" drives _LANScanner directly;
"two_services" scans through two QEXCommService objects at once, one per thread; "rounds"
scans through one QEXCommService "rounds" times back to back; "fork_during_scan" scans on a
thread while the main thread forks "fork_after" seconds in, and the child scans too;
"rescan_in_handler" scans while a SIGHUP handler, "signal_after" seconds in, scans with the same
service; "term_joins_scanner" scans in a loop beside a thread that does too (through the same
service with "shared_service"), until a SIGTERM handler, "signal_after" seconds in, stops and
joins that thread and ends the process. "start_at"
lets processes started apart begin together (the monotonic clock is the host's, shared by them).
With
"interrupt_after", Ctrl-C is pressed that long into the scan; the outcome says how soon after
the press the KeyboardInterrupt came, and how a scan made next ended.
"""

import json
import logging
import os
import signal
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from ctrl_c import ctrl_c_after  # noqa: E402
from netns_guard import require_private_netns  # noqa: E402

require_private_netns()

from orvcore.QEXCommService import QEXCommService, _LANScanner  # noqa: E402
from orvcore.QEXPublic import DevInterface  # noqa: E402
from orvcore.QEXUtils import RspType, ScanMode  # noqa: E402


class Records(logging.Handler):
    def __init__(self):
        super().__init__(logging.DEBUG)
        self.seen = []

    def emit(self, record):
        self.seen.append([record.levelname, record.getMessage()])


def result(ret):
    return {"code": ret.RetCode.name, "msg": ret.RetMsg, "data": ret.RetData}


def scan_with_service(job, out):
    service = QEXCommService()
    start = time.monotonic()
    scanned = service.scanDevices(ScanMode[job["mode"]], DevInterface.LAN)
    out["elapsed"] = time.monotonic() - start
    out["scan"] = result(scanned)
    if job.get("connect") and scanned.RetData:
        sn, address = scanned.RetData[0].split(",")[:2]
        out["interface"] = service.getDeviceInterface(sn).name
        out["connect"] = result(service.connectDevice(sn, address, DevInterface.LAN))
        out["identity"] = result(service.sendDevice(sn, "IDN?\r\n", RspType.RSP_STRING))
        out["status"] = result(service._getCLCStat(sn))
        out["state"] = result(service.getCommState(sn))
        service.disConnDevice(sn)


def scan_with_lan_scanner(job, out):
    scanner = _LANScanner()
    start = time.monotonic()
    first = scanner.scan(ScanMode[job["mode"]])
    out["elapsed"] = time.monotonic() - start
    out["scan"] = result(first)
    out["data_is_queue"] = first.RetData is scanner._recv_queue
    if job.get("rescan"):
        again = scanner.scan(ScanMode[job["mode"]])
        out["rescan_same_list"] = again.RetData is first.RetData
    out["lines_before_skip"] = list(scanner._recv_queue)
    try:
        scanner.scan(ScanMode.SCAN_COMM_SKIP)
        out["skip_mode"] = "accepted"
    except IndexError as err:
        out["skip_mode"] = f"IndexError: {err}"
    out["lines_after_skip"] = list(scanner._recv_queue)


def scan_with_two_services(job, out):
    services = [QEXCommService(), QEXCommService()]
    start = threading.Barrier(len(services))
    scans = [None] * len(services)

    def scan(i):
        start.wait()
        scans[i] = result(services[i].scanDevices(ScanMode[job["mode"]], DevInterface.LAN))

    threads = [threading.Thread(target=scan, args=(i,)) for i in range(len(services))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=20)
    out["scans"] = scans


def timed_scan(service, job):
    start = time.monotonic()
    scanned = result(service.scanDevices(ScanMode[job["mode"]], DevInterface.LAN))
    end = time.monotonic()
    return {**scanned, "elapsed": end - start, "end": end}


def scan_in_rounds(job, out):
    service = QEXCommService()
    out["scans"] = [timed_scan(service, job) for _ in range(job["rounds"])]


def signal_after(job, signum):
    timer = threading.Timer(job["signal_after"], os.kill, (os.getpid(), signum))
    timer.start()
    return timer


def rescan_in_handler(job, out):
    service = QEXCommService()

    def on_hup(signum, frame):
        out["inner"] = timed_scan(service, job)

    signal.signal(signal.SIGHUP, on_hup)
    signal_after(job, signal.SIGHUP)
    out["outer"] = timed_scan(service, job)


def term_joins_scanner(job, out):
    stop = threading.Event()
    out["worker"], out["main"] = [], []

    main_service = QEXCommService()

    def scan_until_stopped():
        service = main_service if job.get("shared_service") else QEXCommService()
        while not stop.is_set():
            out["worker"].append(timed_scan(service, job))

    worker = threading.Thread(target=scan_until_stopped)

    def on_term(signum, frame):
        stop.set()
        worker.join()
        sys.exit(0)

    signal.signal(signal.SIGTERM, on_term)
    worker.start()
    signal_after(job, signal.SIGTERM)
    try:
        while True:
            out["main"].append(timed_scan(main_service, job))
    except SystemExit:
        out["ended"] = True


def scan_and_fork(job, out):
    mode = ScanMode[job["mode"]]
    service = QEXCommService()
    scans = {}
    thread = threading.Thread(
        target=lambda: scans.update(parent=result(service.scanDevices(mode, DevInterface.LAN))))
    thread.start()
    time.sleep(job["fork_after"])
    read, write = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(read)
        try:
            child = result(QEXCommService().scanDevices(mode, DevInterface.LAN))
            os.write(write, json.dumps(child).encode())
        finally:
            os._exit(0)
    os.close(write)
    thread.join(timeout=20)
    with os.fdopen(read) as told:
        out["child"] = json.loads(told.read() or "null")
    os.waitpid(pid, 0)
    out["parent"] = scans.get("parent")


def scan_interrupted(job, out):
    scanner = _LANScanner()
    with ctrl_c_after(job["interrupt_after"]) as pressed:
        try:
            scanner.scan(ScanMode[job["mode"]])
            out["interrupted_in"] = None
        except KeyboardInterrupt:
            out["interrupted_in"] = time.monotonic() - pressed[0]
    out["scan"] = result(scanner.scan(ScanMode.SCAN_FAST))


def main():
    job = json.loads(sys.argv[1])
    records = Records()
    logging.getLogger("Comm").addHandler(records)
    logging.getLogger("Comm").setLevel(logging.DEBUG)
    out = {}
    time.sleep(max(0.0, job.get("start_at", 0.0) + job.get("delay", 0.0) - time.monotonic()))
    if "interrupt_after" in job:
        scan_interrupted(job, out)
    elif job["scanner"] == "lan":
        scan_with_lan_scanner(job, out)
    elif job["scanner"] == "two_services":
        scan_with_two_services(job, out)
    elif job["scanner"] == "rounds":
        scan_in_rounds(job, out)
    elif job["scanner"] == "fork_during_scan":
        scan_and_fork(job, out)
    elif job["scanner"] == "rescan_in_handler":
        rescan_in_handler(job, out)
    elif job["scanner"] == "term_joins_scanner":
        term_joins_scanner(job, out)
    else:
        scan_with_service(job, out)
    out["logs"] = records.seen
    print(json.dumps(out))


if __name__ == "__main__":
    main()
