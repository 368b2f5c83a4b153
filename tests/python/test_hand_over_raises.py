"""What the application's own code raises where the library hands over the records it made
under one of its locks reaches the caller, as the logging call would raise it in plain
Python: a signal handler's watchdog, a log handler's or a filter's exception. Python's logging
decides what leaves a logging call (a handler's handleError keeps a failed write to itself);
the library lets out exactly that, and the next command answers as usual.

Where the library must differ: the records reach Python once the lock is let go, at the end
of the operation, so the exception comes there, after the operation's own work was done (the
command was answered); the records made after the one whose hand-over raised are dropped and
counted in a warning, as a Ctrl-C in a handler drops them."""

import json
import logging
import os
import sys

import pytest

from orvcore.QEXCommService import _TCPConn
from orvcore.QEXPublic import RetCode
from orvcore.QEXUtils import RspType

from forking_hosts import run_script
from tcp_instrument import BASE_DIALOGUE, Dialogue, TcpInstrument

CHILD = """
import sys
import watchdog_shapes
watchdog_shapes.watchdog_at_random_moments(*sys.argv[1:])
"""

# Operations whose records are made under a lock, and the logging they run under; the last is
# the same shape in plain Python, which every other must match.
WATCHED = [
    ("TCP command", "DEBUG"),
    ("TCP command", "unset"),
    ("serial command", "DEBUG"),
    ("beam-table save", "unset"),
    ("plain Python", "DEBUG"),
]


@pytest.mark.parametrize("operation, level", WATCHED, ids=[f"{o}-{l}" for o, l in WATCHED])
def test_every_watchdog_that_goes_off_reaches_the_caller(tmp_path, operation, level):
    code, out, err = run_script(CHILD, tmp_path, operation, level, 60, timeout=90)
    assert code == 0, (code, err[-3000:])
    seen = json.loads(out.splitlines()[-1])
    assert (seen["lost"], seen["unraisable"]) == (0, [])
    assert seen["raised"] > 0


class Refused(Exception):
    pass


def refuse(*args):
    raise Refused("refused")


class Devnull(logging.StreamHandler):
    def __init__(self):
        super().__init__(open(os.devnull, "w"))


class FailingFormat(logging.Formatter):
    def format(self, record):
        refuse()


class ReRaising(Devnull):
    """A handler that lets its own failures out, as an application's may."""

    def handleError(self, record):
        raise


def emit_raises(root):
    handler = logging.Handler()
    handler.emit = refuse
    root.addHandler(handler)


def handler_filter_raises(root):
    handler = Devnull()
    handler.addFilter(refuse)
    root.addHandler(handler)


def logger_filter_raises(root):
    logging.getLogger("Comm").addFilter(refuse)


def format_fails_in_a_stream_handler(root):
    handler = Devnull()
    handler.setFormatter(FailingFormat())
    root.addHandler(handler)


def format_fails_and_handle_error_raises(root):
    handler = ReRaising()
    handler.setFormatter(FailingFormat())
    root.addHandler(handler)


APPLICATION_CODE = [emit_raises, handler_filter_raises, logger_filter_raises,
                    format_fails_in_a_stream_handler, format_fails_and_handle_error_raises]


@pytest.fixture
def root_at_debug():
    """The root logger at DEBUG, its handlers, and the link's logger's filters, as they were
    after the test."""
    root = logging.getLogger()
    kept = (root.level, root.handlers[:], logging.getLogger("Comm").filters[:])
    root.setLevel(logging.DEBUG)
    yield root
    root.setLevel(kept[0])
    root.handlers[:] = kept[1]
    logging.getLogger("Comm").filters[:] = kept[2]


@pytest.fixture
def tcp_link():
    with TcpInstrument(Dialogue(BASE_DIALOGUE)) as sim:
        link = _TCPConn(sim.host)
        assert link.initConnection()
        yield link
        link.closeConnection()


def outcome(call):
    try:
        call()
    except Exception as e:  # what leaves the call is what is compared
        return type(e).__name__
    return "returned"


@pytest.fixture
def unraisable(monkeypatch):
    heard = []
    monkeypatch.setattr(sys, "unraisablehook", heard.append)
    return heard


@pytest.mark.parametrize("install", APPLICATION_CODE)
def test_what_leaves_a_logging_call_leaves_the_command_that_logged(root_at_debug, tcp_link,
                                                                  install, capsys, unraisable):
    install(root_at_debug)
    plain = outcome(lambda: logging.getLogger("Comm").debug("a record of plain Python's"))
    plain_report = capsys.readouterr().err
    assert outcome(lambda: tcp_link.sendCmd("*IDN?\r\n", RspType.RSP_STRING)) == plain
    # A write a handler kept to itself is reported by it, once a record, as plain Python's is.
    assert (capsys.readouterr().err.count("--- Logging error ---")
            == 2 * plain_report.count("--- Logging error ---"))
    root_at_debug.handlers[:] = []
    logging.getLogger("Comm").filters[:] = []
    answer = tcp_link.sendCmd("*IDN?\r\n", RspType.RSP_STRING)
    assert (answer.RetCode, answer.RetData) == (RetCode.OK, "ORV,SIM-TCP,SIM0001,1.0.0")
    # One error reaches the caller; the handlers refusing the warning of the records dropped
    # after it is no second one to report.
    assert unraisable == []


class Kept(logging.Handler):
    def __init__(self):
        super().__init__(logging.DEBUG)
        self.messages = []

    def emit(self, record):
        self.messages.append(record.getMessage())


def test_the_records_after_the_one_that_raised_are_counted_in_a_warning(root_at_debug, tcp_link):
    kept = Kept()
    root_at_debug.addHandler(kept)
    refused_once = logging.Handler()
    refused_once.emit = lambda record: "[SEND]" in record.getMessage() and refuse()
    root_at_debug.addHandler(refused_once)
    with pytest.raises(Refused):
        tcp_link.sendCmd("*IDN?\r\n", RspType.RSP_STRING)
    assert kept.messages == [
        '[CMD][SEND] "*IDN?"',
        "1 records dropped: made while a lock of the core was held, their hand-over to "
        "Python's logging ended by a stop"]
