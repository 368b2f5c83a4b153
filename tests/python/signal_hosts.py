"""Programs that put the library's waits under signals, each run by a test in a process of its
own (forking_hosts.run_script), since what they catch hangs: a signal handler that uses the
very link a command of the main thread waits on, and a child forked from a worker thread whose
Ctrl-C and alarm watchdog must reach the library's waits. Each prints one JSON line."""

import contextlib
import json
import logging
import multiprocessing
import os
import signal
import socket
import sys
import threading
import time

import orvcore.ORVCoreService  # noqa: F401  (imported by the parent, before any fork)

SIGNALS = {"SIGTERM": signal.SIGTERM, "SIGALRM": signal.SIGALRM, "SIGUSR1": signal.SIGUSR1}
LONG_WAIT_S = 3  # what every wait below runs to when no signal ends it


def send_after(signum, delay):
    """`signum` to this process `delay` seconds from now: SIGALRM from the interval timer, as
    a watchdog sends it, the others from another thread, as a service manager's kill does."""
    if signum == signal.SIGALRM:
        signal.setitimer(signal.ITIMER_REAL, delay)
    else:
        threading.Timer(delay, os.kill, (os.getpid(), signum)).start()


@contextlib.contextmanager
def tcp_link():
    from orvcore.QEXCommService import _TCPConn
    from orvcore.QEXUtils import _RspType
    from tcp_instrument import BASE_DIALOGUE, SILENT, Dialogue, TcpInstrument

    with TcpInstrument(Dialogue(BASE_DIALOGUE, {"HUSH": SILENT})) as sim:
        conn = _TCPConn(sim.host)
        assert conn.initConnection()
        conn.setConnTimeout(LONG_WAIT_S)
        yield (lambda: conn.sendCmd("HUSH\r\n", _RspType.RSP_STRING),
               lambda: conn.sendCmd("*IDN?\r\n", _RspType.RSP_STRING))
        conn.closeConnection()


@contextlib.contextmanager
def serial_link():
    from orvcore.QEXCommService import _ComPortConn
    from orvcore.QEXUtils import _RspType
    from serial_detector import SerialDetector

    with SerialDetector() as detector:
        conn = _ComPortConn(devPort=detector.port)
        assert conn.initConnection() is True
        conn.setConnTimeout(LONG_WAIT_S)
        detector.silent = True

        def safe_state():
            detector.silent = False
            return conn.sendCmd('{"CmdId": 4, "Data": [28]}\n', _RspType.RSP_INT)
        yield lambda: conn.sendCmd('{"CmdId": 4, "Data": [28]}\n', _RspType.RSP_INT), safe_state
        conn.closeConnection()


@contextlib.contextmanager
def usb_link():
    from orvcore.QEXCommService import _USBConn
    from orvcore.qexdev.DevFreqShifter import UDConverter
    from usb_fixtures import FAKE_PACKAGE_DIR

    sys.path.insert(0, str(FAKE_PACKAGE_DIR))
    from fake_converter import FakeConverter
    from ft4222 import _bench

    module = FakeConverter().attach(_bench.bench)
    conn = _USBConn("RVMA01-4410")
    assert conn.initConnection()
    conn.setConnTimeout(LONG_WAIT_S)
    driver = UDConverter("RVMA01-4410", 0, 23, conn)
    driver._instanceInit()
    module.busy_after_set = 3600  # busy from the set on: the link polls

    def safe_state():
        module.busy_after_set = 0
        return driver.getUDFreq()
    yield lambda: driver.setUDFreq(25000000, forceSend=True), safe_state
    conn.closeConnection()


LINKS = {"TCP": tcp_link, "serial": serial_link, "USB": usb_link}


def handler_uses_the_waiting_link(link, signal_name, delay="0.3"):
    """A handler of `signal_name`, sent `delay` seconds in, that sends a command on the link
    whose command the main thread waits on; prints the handler's answer, and the waiting
    command's and how long it took to return."""
    from orvcore.QEXPublic import RetCode

    heard = {}
    with LINKS[link]() as (waiting, safe_state):
        def handler(signum, frame):
            heard["reply"] = safe_state().RetCode is RetCode.OK

        signal.signal(SIGNALS[signal_name], handler)
        send_after(SIGNALS[signal_name], float(delay))
        start = time.monotonic()
        heard["waited"] = waiting().RetCode.name
        heard["returned after"] = round(time.monotonic() - start, 2)
    print(json.dumps(heard), flush=True)


LISTENERS = []  # open for the program's life


def silent_listener():
    """A loopback port that takes connections and never answers."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    LISTENERS.append(listener)
    return listener


def silent_command():
    from orvcore.QEXCommService import _TCPConn
    from orvcore.QEXUtils import _RspType

    listener = silent_listener()
    conn = _TCPConn(*listener.getsockname())
    assert conn.initConnection()
    conn.setConnTimeout(LONG_WAIT_S)
    return lambda: conn.sendCmd("*IDN?\r\n", _RspType.RSP_STRING)


def silent_database():
    """A query through the table database's front, which holds its lock across the request."""
    from orvcore._orvcore import testing
    from orvcore.qexdev.QEXTableManager import _QEXTableDB

    host, port = silent_listener().getsockname()
    os.environ["MONGO_DB_API_URL"] = f"http://{host}:{port}"
    testing.set_db_request_timeout(LONG_WAIT_S)
    front = _QEXTableDB("calibration", {"sn": "SN-1", "frequency": 28})
    return lambda: front.query("VER")


def stalled_log_file():
    from orvcore.ORVCoreService import ORVCoreService

    os.makedirs("orv_core_log", exist_ok=True)
    fifo = "orv_core_log/orv_core.log"
    if not os.path.exists(fifo):
        os.mkfifo(fifo)
    os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)  # open, never read: the FIFO fills
    ORVCoreService()  # the library's log file, on the FIFO
    return lambda: logging.getLogger("user").error("x" * 300_000)


WAITS = {"sendCmd": silent_command, "queryDB": silent_database, "log write": stalled_log_file}


class Watchdog(Exception):
    pass


def watchdog(signum, frame):
    raise Watchdog()


def stopped_after(wait, signal_name):
    """Seconds until `signal_name`, sent 0.3 s in, ended `wait` (Ctrl-C's KeyboardInterrupt,
    or the alarm handler's own exception); None when nothing ended it."""
    operation = WAITS[wait]()
    if signal_name == "SIGALRM":
        signal.signal(signal.SIGALRM, watchdog)
    else:
        signal.signal(signal.SIGINT, signal.default_int_handler)
    send_after(SIGNALS.get(signal_name, signal.SIGINT), 0.3)
    start = time.monotonic()
    try:
        operation()
    except (KeyboardInterrupt, Watchdog):
        return round(time.monotonic() - start, 2)
    return None


def watched_task(arguments):
    """A pool's task: stopped_after() in the worker that runs it."""
    return stopped_after(*arguments)


def fork_from_thread(wait, signal_name):
    """os.fork() on a worker thread; the child's stopped_after()."""
    def fork():
        pid = os.fork()
        if pid == 0:
            print(json.dumps({"seconds": stopped_after(wait, signal_name)}), flush=True)
            os._exit(0)
        os.waitpid(pid, 0)

    worker = threading.Thread(target=fork)
    worker.start()
    worker.join()


def process_from_thread(wait, signal_name):
    """multiprocessing's fork start, on a worker thread; the child's stopped_after()."""
    def start():
        child = multiprocessing.get_context("fork").Process(
            target=lambda: print(json.dumps({"seconds": stopped_after(wait, signal_name)}),
                                 flush=True))
        child.start()
        child.join()

    worker = threading.Thread(target=start)
    worker.start()
    worker.join()


def pool_replacement_worker(wait, signal_name):
    """A fork pool whose one worker takes one task: the second task runs in the replacement
    the pool's own thread forked."""
    with multiprocessing.get_context("fork").Pool(1, maxtasksperchild=1) as pool:
        seconds = pool.map(watched_task, [(wait, signal_name)] * 2, chunksize=1)
    print(json.dumps({"seconds": max(s if s is not None else 1e9 for s in seconds)}),
          flush=True)


FORKS = {"os.fork": fork_from_thread, "Process.start": process_from_thread,
         "Pool replacement": pool_replacement_worker}
