"""Programs that put an alarm watchdog (a SIGALRM handler raising an Exception, the textbook
way to bound a call) on operations that make log records under a lock of the library: the
alarm goes off at a random moment of each run, and every alarm that went off must reach the
caller as the watchdog's exception, as it does in plain Python. Each shape runs in a process of
its own (test_hand_over_raises.py), since a watchdog lost or a hang holds the process; it
prints what it saw as one JSON line."""

import contextlib
import json
import logging
import os
import random
import signal
import sys
import tempfile
import threading
import time


class Watchdog(Exception):
    pass


class Counted(logging.Handler):
    def __init__(self):
        super().__init__()
        self.count = 0

    def emit(self, record):
        self.count += 1


@contextlib.contextmanager
def tcp_command():
    from orvcore.QEXCommService import _TCPConn
    from orvcore.QEXUtils import _RspType
    from tcp_instrument import BASE_DIALOGUE, Dialogue, TcpInstrument

    with TcpInstrument(Dialogue(BASE_DIALOGUE)) as sim:
        link = _TCPConn(sim.host)
        assert link.initConnection()
        yield lambda: link.sendCmd("*IDN?\r\n", _RspType.RSP_STRING)
        link.closeConnection()


@contextlib.contextmanager
def serial_command():
    from orvcore.QEXCommService import _ComPortConn
    from orvcore.QEXUtils import _RspType
    from serial_detector import SerialDetector

    with SerialDetector() as detector:
        link = _ComPortConn(devPort=detector.port)
        assert link.initConnection() is True
        yield lambda: link.sendCmd('{"CmdId": 4, "Data": [28]}\n', _RspType.RSP_INT)
        link.closeConnection()


@contextlib.contextmanager
def beam_table_save():
    from beam_support import manager
    from orvcore.QEXUtils import _Utils

    with tempfile.TemporaryDirectory() as root:
        os.mkdir(root + "/files")
        _Utils._initRoot(root, root + "/files", root + "/log")
        table = manager()
        table._load(28)
        for beam in range(1, 64):  # some milliseconds of writing
            table.setBeamPattern(0, beam, 0, {"db": -6, "theta": 0, "phi": 0}, "d" * 2000,
                                 save=False)
        yield table._saveToBeamTableFile


@contextlib.contextmanager
def plain_python():
    """The same shape in plain Python: records made under a lock while work is done."""
    lock = threading.Lock()
    log = logging.getLogger("plain")

    def operation():
        with lock:
            log.debug("begin")
            sum(range(20000))
            log.debug("end")
    yield operation


OPERATIONS = {"TCP command": tcp_command, "serial command": serial_command,
              "beam-table save": beam_table_save, "plain Python": plain_python}


def one_run(operation, longest):
    """One run of `operation` with the alarm set to go off within `longest` seconds: whether
    the alarm went off, and whether its exception reached the caller."""
    fired = []

    def watchdog(signum, frame):
        fired.append(True)
        raise Watchdog("too slow")

    signal.signal(signal.SIGALRM, watchdog)
    raised = False
    try:
        try:
            signal.setitimer(signal.ITIMER_REAL, random.uniform(0, longest))
            operation()
        finally:
            signal.setitimer(signal.ITIMER_REAL, 0)
    except Watchdog:
        raised = True
    return bool(fired), raised


def watchdog_at_random_moments(name, level, runs):
    """`runs` runs of the operation `name` with logging at `level` ("unset" leaves logging as
    a program that sets nothing up has it), each under an alarm set to a random moment within
    1.5 times the operation's own time. Counts the alarms that went off and were raised, those
    that went off and were lost, and the errors reported as unraisable."""
    if level != "unset":
        # A handler that keeps its failures to itself (a StreamHandler's handleError) keeps an
        # alarm that lands in it too, in plain Python as here: this one lets them out.
        root = logging.getLogger()
        root.addHandler(Counted())
        root.setLevel(getattr(logging, level))
    unraisable = []
    sys.unraisablehook = unraisable.append
    with OPERATIONS[name]() as operation:
        for _ in range(3):
            operation()
        began = time.perf_counter()
        operation()
        took = time.perf_counter() - began
        outcomes = [one_run(operation, 1.5 * took) for _ in range(int(runs))]
    signal.signal(signal.SIGALRM, signal.SIG_DFL)
    print(json.dumps({
        "raised": sum(fired and raised for fired, raised in outcomes),
        "lost": sum(fired and not raised for fired, raised in outcomes),
        "unraisable": [str(heard.exc_value) for heard in unraisable],
    }), flush=True)
