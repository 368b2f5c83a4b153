"""Programs that call back into the service from the library's own calls into them: web hosts
whose callbacks read other devices, a host doing its I/O on one session worker, driver
subclasses reading each other, log handlers that hand records to a worker and wait or call the
service themselves, and handlers that ask a link about itself when it reports a failure.

Each shape is a function run in a process of its own (test_calling_hosts.py), since a shape
that deadlocks holds the process for good; it returns what the program saw, as JSON."""

import itertools
import logging
import os
import sys
import threading
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import orvcore._orvcore as native
from orvcore.ORVCoreService import ORVCoreService
from orvcore.QEXCommService import QEXCommService, _ComPortConn, _TCPConn, _USBConn
from orvcore.QEXPublic import DevInterface, RetCode
from orvcore.QEXUtils import ScanMode
from orvcore.qexdev.DevQuarnCora import QuarnCora
from orvcore.qexdev.device import QEXDevType

from forking_hosts import answer
from quarncora import QuarnCoraSim

QC = QEXDevType.DEV_QUARNCORA
ROUNDS = 20
# Refuses connections at once: nothing listens on it in the test's network namespace.
UNREACHABLE = "127.77.77.77"


def web_service(host, sns):
    svc = ORVCoreService(web_callback=host, web_client_id="client-1")
    for sn in sns:
        assert svc.initDev(sn, "unused", QC).RetCode is RetCode.OK
    return svc


def on_threads(*bodies):
    threads = [threading.Thread(target=body) for body in bodies]
    for t in threads:
        t.start()
    for t in threads:
        t.join()


def other(sn):
    return "B" if sn == "A" else "A"


def side_by_side(call, sns=("A", "B")):
    """`call(sn)` ROUNDS times on one thread per serial number, the threads meeting before
    each round; what the calls answered."""
    meet = threading.Barrier(len(sns))
    answers = []

    def run(sn):
        for _ in range(ROUNDS):
            meet.wait()
            answers.append(call(sn))

    on_threads(*(lambda sn=sn: run(sn) for sn in sns))
    return sorted(set(answers)), len(answers)


# ---- the library's first uses ------------------------------------------------------------


def import_hook_waiting_for_another_thread():
    """The library's first use of a Python object it keeps runs the host's import hook, which
    waits for another thread making the same first use: that thread must get through."""
    import builtins
    from orvcore.QEXUtils import _Utils

    original = builtins.__import__
    hooked, other_done = threading.Event(), threading.Event()

    def hook(name, *args, **kwargs):
        if name == "sys" and not hooked.is_set():
            hooked.set()
            other_done.wait(10)
        return original(name, *args, **kwargs)

    builtins.__import__ = hook
    sizes = []
    first = threading.Thread(target=lambda: sizes.append(_Utils._get_deep_size([])))
    first.start()
    hooked.wait(10)
    sizes.append(_Utils._get_deep_size([]))
    other_done.set()
    first.join()
    builtins.__import__ = original
    return [sizes == [sys.getsizeof([])] * 2]


# ---- hosts and drivers --------------------------------------------------------------------

def web_hosts_reading_each_other():
    """While the host forwards A's command it reads B through the service, and the other way
    round, on two threads at once."""
    inside = threading.local()
    ready = threading.Event()

    def host(sn, cmd, rsp_type):
        if ready.is_set() and not getattr(inside, "reading", False):
            inside.reading = True
            try:
                svc.getLoFreq(other(sn))
            finally:
                inside.reading = False
        return answer(cmd)

    svc = web_service(host, ("A", "B"))
    ready.set()
    return side_by_side(lambda sn: svc.getLoFreq(sn).RetCode.name)


def web_host_on_one_session_worker():
    """The host hands every exchange to its one session worker and waits for it (doing it at
    once when already on it); the same worker runs the application's status refreshes
    through the service while a poller drives S0."""
    worker_thread = []
    worker = ThreadPoolExecutor(1, initializer=lambda: worker_thread.append(threading.get_ident()))

    def host(sn, cmd, rsp_type):
        if threading.get_ident() in worker_thread:
            return answer(cmd)
        return worker.submit(answer, cmd).result()

    svc = web_service(host, ("S0", "S1"))
    polling = threading.Event()
    polls = []

    def poller():
        while not polling.is_set():
            polls.append(svc.getLoFreq("S0").RetCode.name)

    poll = threading.Thread(target=poller)
    poll.start()
    refreshed = [worker.submit(svc.getLoFreq, sn).result().RetCode.name
                 for _ in range(ROUNDS) for sn in ("S0", "S1")]
    polling.set()
    poll.join()
    svc.__del__()  # the host hears "disconnect" while its worker still serves it
    worker.shutdown()
    return sorted(set(refreshed + polls)), len(refreshed)


SERVICE = []  # the service a driver subclass reads other devices through


class ReadingQuarnCora(QuarnCora):
    """A driver subclass whose LO reading first asks the other device's status."""

    def getLoFreq(self):
        SERVICE[0].getSysStatus(other(self.sn))
        return super().getLoFreq()


def with_two_instruments(body):
    with QuarnCoraSim() as a, QuarnCoraSim() as b:
        return body({"A": a, "B": b})


def driver_subclasses_reading_each_other():
    def body(sims):
        native.testing.use_device_class(int(QC), "calling_hosts", "ReadingQuarnCora")
        svc = ORVCoreService()
        SERVICE.append(svc)
        for sn, sim in sims.items():
            assert svc.initDev(sn, sim.host, QC).RetCode is RetCode.OK
        return side_by_side(lambda sn: svc.getLoFreq(sn).RetData)
    return with_two_instruments(body)


# ---- log handlers ---------------------------------------------------------------------------

class Handing(logging.Handler):
    """Hands every record of `wanted` to `job` (called with the record), on its worker and
    waiting for it (`on_worker`), or right here; keeps what the job answered. `wanted` is its
    filter, so that the worker's own records never reach it: logging holds a handler's lock
    while it emits, and one that waits for a worker logging through it hangs in plain Python
    too."""

    def __init__(self, wanted, job, on_worker=True):
        super().__init__()
        self.addFilter(wanted)
        self.job, self.done = job, []
        self.worker = ThreadPoolExecutor(1) if on_worker else None

    def emit(self, record):
        if self.worker:
            self.done.append(self.worker.submit(self.job, record).result())
        else:
            self.done.append(self.job(record))


def handled(handler):
    logging.getLogger().addHandler(handler)
    logging.getLogger().setLevel(logging.DEBUG)
    return handler


def handler_waiting_on_a_worker_for_an_operations_error():
    """An out-of-range LO frequency logs its ERROR inside the operation; the handler's worker
    reads the same device."""
    def body(sims):
        svc = ORVCoreService()
        assert svc.initDev("A", sims["A"].host, QC).RetCode is RetCode.OK
        handler = handled(Handing(lambda r: r.levelno >= logging.ERROR,
                                  lambda r: svc.getLoFreq("A").RetData))
        refused = svc.setLoFreq("A", 24000001)
        return refused.RetCode.name, handler.done
    return with_two_instruments(body)


def connect_failure_handled(on_worker):
    """"TCP exception while connecting" to an unreachable instrument: the handler connects
    another one, on its worker or itself."""
    def body(sims):
        svc = ORVCoreService()
        once = []

        def connect_b(record):
            if once:
                return None
            once.append(record)
            return svc.initDev("B", sims["B"].host, QC).RetCode.name

        handler = handled(Handing(
            lambda r: r.getMessage().startswith("TCP exception while connecting"), connect_b,
            on_worker))
        unreachable = svc.initDev("A", UNREACHABLE, QC).RetCode.name
        return unreachable, handler.done[:1], svc.getLoFreq("B").RetData
    return with_two_instruments(body)


def handler_connecting_on_a_worker():
    return connect_failure_handled(True)


def handler_connecting_itself():
    return connect_failure_handled(False)


def handler_forking_while_records_wait(child_connects):
    """A handler forks at the first record of an operation, the operation's later records
    still waiting to reach it: they are the parent's, and reach the handler once, there. A
    child that uses the library before it leaves the handler has its own records written."""
    def body(sims):
        svc = ORVCoreService()
        assert svc.initDev("A", sims["A"].host, QC).RetCode is RetCode.OK
        parent, forked, written = os.getpid(), [], "records.txt"

        def write_and_fork(record):
            with open(written, "a") as f:
                f.write(f"{'parent' if os.getpid() == parent else 'child'} {record.getMessage()}\n")
            if not forked:
                forked.append(os.fork())
                if forked == [0] and child_connects:
                    os._exit(svc.initDev("B", sims["B"].host, QC).RetCode is not RetCode.OK)

        handled(Handing(lambda r: r.name == "Comm" and r.getMessage().startswith("[CMD]"),
                        write_and_fork, on_worker=False))
        svc.getLoFreq("A")
        if os.getpid() != parent:
            os._exit(0)
        _, status = os.waitpid(forked[0], 0)
        lines = Path(written).read_text().splitlines()
        return (os.waitstatus_to_exitcode(status), sorted(line.split(" ")[0] for line in lines),
                len(lines) == len(set(lines)))
    return with_two_instruments(body)


def fake_bridge():
    sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "sim" / "fake_ft4222"))


def handler_scanning_itself():
    """A handler that, hearing a scan begin, scans again on the same thread."""
    fake_bridge()
    comm = QEXCommService()
    scans = []

    def rescan(record):
        if scans:
            return None
        scans.append(record.getMessage())
        return comm.scanDevices(ScanMode.SCAN_NORMAL, DevInterface.USB).RetCode.name

    handler = handled(Handing(lambda r: r.getMessage().startswith("Scan device via"), rescan,
                              on_worker=False))
    first = comm.scanDevices(ScanMode.SCAN_NORMAL, DevInterface.USB).RetCode.name
    return first, handler.done


# Each link, never opened, and what it reports when asked to send.
LINKS = {
    "TCP": (lambda: _TCPConn(UNREACHABLE), "TCP connection not init, please init network first"),
    "serial": (lambda: _ComPortConn("/nonexistent/tty"),
               "ComPort connection not ready, please check ComPort status"),
    "USB": (lambda: (fake_bridge(), _USBConn("A1B2-4410"))[1],
            "USB connection not ready, please check USB status"),
}


def link_asked_about_itself(kind, on_worker):
    """A handler that, on the link's own failure report, asks the link whether it is ready."""
    make, report = LINKS[kind]
    conn = make()
    handler = handled(Handing(lambda r: r.getMessage() == report,
                              lambda r: conn.getConnAvailable(), on_worker))
    sent = conn.sendCmd(b"\x01\x10" if kind == "USB" else "STATUS?\r\n")
    return sent.RetCode.name, handler.done


# ---- connects -------------------------------------------------------------------------------

def healthy_beside_unreachable():
    """A watchdog retries an instrument whose connect does not end; another instrument's
    initDev meanwhile connects at once. (The unreachable one's link stands in through the
    link seam: its connect waits until the test lets it end.)"""
    def body(sims):
        stuck, release = threading.Event(), threading.Event()

        class Stuck(_TCPConn):
            def initConnection(self, retry=3):
                stuck.set()
                release.wait()
                return False

        native.testing.use_link_maker(
            DevInterface.LAN, lambda a: Stuck(a) if a == UNREACHABLE else _TCPConn(a))
        svc = ORVCoreService()
        watchdog = threading.Thread(target=lambda: svc.initDev("A", UNREACHABLE, QC))
        watchdog.start()
        stuck.wait()
        healthy = svc.initDev("B", sims["B"].host, QC).RetCode.name
        still_stuck = watchdog.is_alive()
        release.set()
        watchdog.join()
        return healthy, still_stuck
    return with_two_instruments(body)


# ---- removal --------------------------------------------------------------------------------

# A driver's initialisation begins with this query (the beamformer's, in web mode).
INIT = "QUERY_FW_VERSION\r\n"


class Heard:
    """What the hosts heard, per serial number, across every callback the service was given:
    a driver's initialisation ("init"), "disconnect", and other commands."""

    def __init__(self):
        self.lock = threading.Lock()
        self.events = []

    def host(self, before=lambda sn, cmd: None):
        def callback(sn, cmd, rsp_type):
            word = {"disconnect": "disconnect", INIT: "init"}.get(cmd, "command")
            with self.lock:
                self.events.append((sn, word))
            before(sn, cmd)
            return answer(cmd)
        return callback

    def told(self, sn):
        return [w for s, w in self.events if s == sn].count("disconnect")

    def gone(self, sn):
        """Whether the host heard "disconnect" after the last initialisation. (A command of
        the device already on its way to the host when "disconnect" is handed over may be
        recorded after it: which of two calls side by side a host records first is its own.)"""
        heard = [w for s, w in self.events if s == sn and w != "command"]
        return bool(heard) and heard[-1] == "disconnect"


def registered(svc, sn):
    return svc.getDeviceConnection(sn).RetCode is RetCode.OK


def disagreements(svc, heard, sns):
    """Serial numbers where the host's record and the registry disagree: the host heard
    "disconnect" after the last initialisation exactly when the device is no longer
    registered."""
    return [sn for sn in sns if heard.gone(sn) == registered(svc, sn)]


def removals_side_by_side():
    """Four DeInitDev of one busy device and a teardown at once: one removal, one
    "disconnect", every other caller answered ERROR_GET_SN."""
    found = []
    for _ in range(ROUNDS):
        heard = Heard()
        svc = web_service(heard.host(), ("S",))
        go = threading.Barrier(6)
        answers = []

        def busy():
            go.wait()
            while registered(svc, "S"):
                svc.getLoFreq("S")

        def deinit():
            go.wait()
            r = svc.DeInitDev("S")
            answers.append((r.RetCode.name, r.RetMsg))

        def teardown():
            go.wait()
            svc.__del__()

        on_threads(busy, deinit, deinit, deinit, deinit, teardown)
        refused = [a for a in answers if a[0] != "OK"]
        found.append([heard.told("S"), len(answers) - len(refused) <= 1,
                      sorted(set(refused)), disagreements(svc, heard, ("S",))])
    return sorted(set(map(str, found)))


def removal_outlived_by_a_reconnect():
    """The host holds DeInitDev's "disconnect" until another thread's initDev of the same
    serial number finished: the new driver stays registered and serves."""
    again = threading.Event()
    svc = None

    def hold_disconnect(sn, cmd):
        if cmd == "disconnect" and not again.is_set():
            reconnect = threading.Thread(target=lambda: svc.initDev(sn, "unused", QC))
            reconnect.start()
            reconnect.join()
            again.set()

    heard = Heard()
    svc = web_service(heard.host(hold_disconnect), ("S",))
    removed = svc.DeInitDev("S").RetCode.name
    return (removed, again.is_set(), registered(svc, "S"), svc.getLoFreq("S").RetCode.name,
            disagreements(svc, heard, ("S",)))


def removal_while_a_driver_is_made():
    """A new driver of a registered device queries the host as it is made; after its first
    query the host has another thread remove the device: the host heard "disconnect" last, so
    the new driver stays unregistered and its initDev answers that the host was told the device
    is gone."""
    removal = []

    def remove_after_second_init(sn, cmd):
        inits = [w for _, w in heard.events].count("init")
        if cmd not in (INIT, "disconnect") and inits == 2 and not removal:
            worker = threading.Thread(target=lambda: removal.append(svc.DeInitDev(sn)))
            worker.start()
            worker.join()

    heard = Heard()
    svc = web_service(heard.host(remove_after_second_init), ("S",))
    again = svc.initDev("S", "unused", QC)
    return (again.RetCode.name, again.RetMsg, [r.RetCode.name for r in removal],
            registered(svc, "S"), disagreements(svc, heard, ("S",)))


def host_failing_on_disconnect():
    """The host raises once when told the device is gone: the error reaches DeInitDev's
    caller, the device stays registered and serving, and the next DeInitDev tells the host
    again and removes it."""
    failed = []

    def fail_once(sn, cmd):
        if cmd == "disconnect" and not failed:
            failed.append(sn)
            raise RuntimeError("host down")

    heard = Heard()
    svc = web_service(heard.host(fail_once), ("S",))
    try:
        svc.DeInitDev("S")
        raised = None
    except RuntimeError as error:
        raised = str(error)
    serving = [registered(svc, "S"), svc.getLoFreq("S").RetCode.name]
    again = svc.DeInitDev("S").RetCode.name
    return raised, serving, again, registered(svc, "S"), heard.told("S")


def lifecycles_at_random(seed):
    """Threads creating, removing, re-calling and tearing down devices in a random order: at
    the end the host's record and the registry agree for every serial number whose last
    initialisation ran beside no removal. (Where one did, its driver's first query and the
    "disconnect" reached the host side by side, and which came first is the host's own.)"""
    import random

    rng = random.Random(int(seed))
    heard = Heard()
    sns = ("S1", "S2")
    svc = web_service(heard.host(), sns)
    moments, spans = itertools.count(), []

    def timed(kind, call, every_device=False):
        def run(sn):
            span = [kind, None if every_device else sn, next(moments), None]
            call(sn)
            span[3] = next(moments)
            spans.append(span)
        return run

    steps = {
        "init": timed("init", lambda sn: svc.initDev(sn, "unused", QC)),
        "deinit": timed("removal", lambda sn: svc.DeInitDev(sn)),
        "callback": lambda sn: svc._setWebCallback(heard.host()),
        "teardown": timed("removal", lambda sn: svc.__del__(), every_device=True),
        "command": lambda sn: svc.getLoFreq(sn),
    }
    plans = [[(rng.choice(list(steps)), rng.choice(sns)) for _ in range(ROUNDS)]
             for _ in range(4)]

    def runner(plan):
        def run():
            for step, sn in plan:
                steps[step](sn)
        return run

    on_threads(*map(runner, plans))

    def removed_beside_last_init(sn):
        inits = [s for s in spans if s[:2] == ["init", sn]]
        if not inits:
            return False
        _, _, began, ended = max(inits, key=lambda s: s[3])
        return any(kind == "removal" and target in (sn, None) and came < ended and went > began
                   for kind, target, came, went in spans)

    return disagreements(svc, heard, [sn for sn in sns if not removed_beside_last_init(sn)])
