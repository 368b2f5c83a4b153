"""Programs whose log handlers meet the records a link makes while it holds its lock: those
records reach the handlers once the lock is let go, and must look and behave as plain Python's
would there: stamped with the moment, thread and process they were made in, a handler's own
library call handing its records over before it returns, and a Ctrl-C in a handler ending the
hand-over at once.

Each shape is a function run in a process of its own (test_held_records.py), since a shape
that loops or waits for good holds the process; it returns what the program saw, as JSON."""

import logging
import os
import signal
import threading
import time
from datetime import datetime
from pathlib import Path

from orvcore.ORVCoreService import ORVCoreService
from orvcore.QEXCommService import _TCPConn
from orvcore.QEXUtils import _RspType

from silent_peer import SilentPeer

# Each attempt of a query to a silent instrument waits this long; three attempts in all.
TIMEOUT = 0.3


class Kept(logging.Handler):
    """Keeps every record it gets, with the moment it got it."""

    def __init__(self):
        super().__init__(logging.DEBUG)
        self.records = []

    def emit(self, record):
        self.records.append((record, time.time()))


def on_root(handler):
    root = logging.getLogger()
    root.addHandler(handler)
    root.setLevel(logging.DEBUG)
    return handler


def silent_link(peer, timeout=TIMEOUT):
    link = _TCPConn(peer.host, peer.port)
    assert link.initConnection()
    link.setConnTimeout(timeout)
    return link


def unanswered_query(link):
    return link.sendCmd("STATUS?\r\n", _RspType.RSP_STRING).RetCode.name


def stamped_beside_another_thread():
    """A query left unanswered, another thread logging 0.4 s into it: each record carries the
    moment, thread and process it was made in, and by those moments the send comes first; the
    library's own log file shows the same moments."""
    ORVCoreService()  # the library's log file, in the working folder
    handler = on_root(Kept())
    with SilentPeer() as peer:
        link = silent_link(peer)
        other = threading.Timer(0.4, logging.getLogger("other").warning, ["meanwhile"])
        began = time.time()
        other.start()
        answered = unanswered_query(link)
        other.join()
    mine = [(r, got) for r, got in handler.records if r.name != "other"]
    meanwhile = next(r for r, _ in handler.records if r.name == "other")
    send, send_got = next((r, got) for r, got in mine if "[SEND]" in r.getMessage())
    filed = next(line for line in Path("orv_core_log/orv_core.log").read_text().splitlines()
                 if "[CMD][SEND]" in line)
    filed_at = datetime.strptime(filed[:23], "%Y-%m-%d %H:%M:%S,%f").timestamp()
    return {
        "answered": answered,
        "send made at the start": send.created - began < 0.2,
        "filed at the start": filed_at - began < 0.2,
        "send before the other thread's": send.created < meanwhile.created,
        "held until the query ended": send_got - send.created > 0.8,
        "msecs and relativeCreated follow created": all(
            r.msecs == int((r.created - int(r.created)) * 1000)
            and abs(r.relativeCreated - (r.created - logging._startTime) * 1000) < 1e-3
            for r, _ in mine),
        "this thread and process": {(r.thread, r.threadName, r.process) for r, _ in mine}
        == {(threading.get_ident(), threading.current_thread().name, os.getpid())},
        "asctime from created": all(
            logging.Formatter().formatTime(r) == time.strftime(
                "%Y-%m-%d %H:%M:%S", time.localtime(r.created)) + ",%03d" % r.msecs
            for r, _ in mine),
    }


# Guards a handler keeps against its own records, each as a program would write it.
class FlagGuard:
    def __init__(self):
        self.busy = False

    def enter(self):
        if self.busy:
            return False
        self.busy = True
        return True

    def leave(self):
        self.busy = False


class ThreadLocalGuard(FlagGuard):
    def __init__(self):
        self.local = threading.local()

    def enter(self):
        if getattr(self.local, "busy", False):
            return False
        self.local.busy = True
        return True

    def leave(self):
        self.local.busy = False


class LockGuard(FlagGuard):
    def __init__(self):
        self.lock = threading.Lock()

    def enter(self):
        return self.lock.acquire(blocking=False)

    def leave(self):
        self.lock.release()


GUARDS = {"flag": FlagGuard, "thread-local": ThreadLocalGuard, "lock": LockGuard}


def guarded_handler_reading_a_failing_instrument(guard_name):
    """A handler that, on an error, reads the instrument to annotate it, guarded against the
    records of its own read; the instrument has stopped answering. The handler's calls end."""
    guard = GUARDS[guard_name]()
    calls = []
    with SilentPeer() as peer:
        link = silent_link(peer, timeout=0.05)

        class Annotating(logging.Handler):
            def emit(self, record):
                calls.append(record.getMessage())
                if not guard.enter():
                    return
                try:
                    unanswered_query(link)
                finally:
                    guard.leave()

        on_root(Annotating(logging.ERROR))
        answered = unanswered_query(link)
    return {"answered": answered, "handler calls": len(calls)}


def ctrl_c_in_a_slow_handler(pressed_in):
    """A handler that takes 0.3 s a record (it sends each over a network); Ctrl-C pressed in it
    while the query's records are handed over, or in the query's wait before they are, raises
    KeyboardInterrupt at once, and the records the handler never got are counted in a
    warning."""
    got = []
    pressed = []

    def press():
        pressed.append(time.time())
        os.kill(os.getpid(), signal.SIGINT)

    class Slow(logging.Handler):
        def emit(self, record):
            got.append(record.getMessage())
            if len(got) == 1 and pressed_in == "the handler":
                threading.Timer(0.1, press).start()
            time.sleep(0.3)

    with SilentPeer() as peer:
        link = silent_link(peer)
        on_root(Slow(logging.DEBUG))
        if pressed_in == "the wait":  # the third attempt's, the first two's records held
            threading.Timer(0.75, press).start()
        try:
            unanswered_query(link)
            raised = None
        except KeyboardInterrupt:
            raised = time.time()
    return {
        "raised": raised is not None,
        "within 1 s of the press": raised is not None and raised - pressed[0] < 1.0,
        "the rest counted": any("records dropped" in message for message in got),
    }
