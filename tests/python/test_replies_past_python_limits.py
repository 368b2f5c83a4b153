"""Replies past the limits the interpreter sets its caller: the calls that answer every failure
as a result (the table database's queryDB, the links' sendCmd) never answer with the error of
a limit where they hand the reply back.

A faulty server or device may answer with a document nested deeper than its caller has
recursion room for: queryDB and a serial link read a reply as json.loads would read it in the
caller's place, and answer one json.loads could not read as they answer any reply they cannot
decode, however deep the caller's own recursion already is. And a reply read as one integer is
an int whatever its digits, as int.from_bytes makes it: the limit on the digits of a text
converted to int (sys.set_int_max_str_digits) does not apply to it."""

import collections
import json
import sys

import pytest

from orvcore.QEXCommService import _ComPortConn, _TCPConn
from orvcore.QEXPublic import RetCode
from orvcore.QEXUtils import RspType
from orvcore.db.QEXDBQueryer import DBQueryer

from serial_detector import SerialDetector
from table_db import RawReply
from tcp_instrument import BASE_DIALOGUE, Dialogue, Reply, TcpInstrument

VOLTAGE = '{"CmdId": 4, "Data": [28]}\n'

# Frames of the caller's own recursion below the test: none, some, and most of the default
# limit's room.
CALLER_FRAMES = [0, 400, 850]


def at_depth(frames, call):
    """`call()` made `frames` Python frames below this one."""
    return call() if frames == 0 else at_depth(frames - 1, call)


def nested(depth):
    return "[" * depth + "]" * depth


def detector_line(depth):
    return '{"RetCode": 0, "RetData": %s}\r\n' % nested(depth)


def answers_side_by_side(frames, text_of, ours):
    """json.loads' answer and ours (`ours(text)`) for documents `text_of(depth)` of each nesting
    near the deepest json.loads reads `frames` below the caller, each pair given from the same
    place: {depth: (json.loads' value or RecursionError, our answer)}, the deepest read and the
    next one included."""
    seen = {}

    def loads(depth):  # a frame of its own, as `ours` has
        return json.loads(text_of(depth))

    def probe(depth):
        try:
            theirs = at_depth(frames, lambda: loads(depth))
        except RecursionError as e:
            theirs = e
        seen[depth] = (theirs, at_depth(frames, lambda: ours(text_of(depth))))
        return not isinstance(theirs, RecursionError)

    low, high = 1, 2000
    while low < high:
        middle = (low + high + 1) // 2
        low, high = (middle, high) if probe(middle) else (low, middle - 1)
    assert {low, low + 1} <= seen.keys()
    return seen


@pytest.fixture
def queryer(table_db):
    return DBQueryer("calibration")


@pytest.mark.parametrize("frames", CALLER_FRAMES)
def test_query_db_reads_a_reply_as_deep_as_json_loads_does_there_and_answers_the_rest(
        table_db, queryer, frames):
    def query(reply):
        table_db.raw_reply = RawReply([reply.encode()], length=len(reply))
        return queryer.queryDB({"sn": "SN1"})

    for theirs, ours in answers_side_by_side(frames, nested, query).values():
        # The failure's text in place of the error, as every failure of the call answers.
        assert ours == (str(theirs) if isinstance(theirs, RecursionError) else theirs)


@pytest.fixture
def detector_and_link(clock):
    """A detector on a pty and a serial link open to it, 0.1 s its time-out."""
    with SerialDetector() as detector:
        link = _ComPortConn(devPort=detector.port)
        assert link.initConnection() is True
        link.setConnTimeout(0.1)
        yield detector, link
        link.closeConnection()


@pytest.mark.parametrize("frames", CALLER_FRAMES)
def test_a_serial_reply_too_deep_for_the_caller_is_a_reply_the_link_cannot_read(
        detector_and_link, frames):
    detector, link = detector_and_link

    def send(line):
        detector.replies = collections.deque([line.encode()] * 3)  # one for each attempt
        return link.sendCmd(VOLTAGE, RspType.RSP_INT)

    unreadable = send("PD temp 31.5C\r\n")
    assert unreadable.RetCode is RetCode.ERROR_SEND_CMD
    for theirs, ours in answers_side_by_side(frames, detector_line, send).values():
        if isinstance(theirs, RecursionError):
            assert (ours.RetCode, ours.RetMsg) == (unreadable.RetCode, unreadable.RetMsg)
        else:
            # The detector wraps its value in a list, which the link takes off.
            assert (ours.RetCode, [ours.RetData]) == (RetCode.OK, theirs["RetData"])


@pytest.fixture
def few_int_digits():
    """The interpreter's digit limit lowered to its floor, as an application may set it."""
    kept = sys.get_int_max_str_digits()
    sys.set_int_max_str_digits(640)
    yield
    sys.set_int_max_str_digits(kept)


def test_a_reply_read_as_one_integer_is_an_int_whatever_its_digits(few_int_digits):
    reply = "9" * 1000  # some 2,400 decimal digits as one number
    with TcpInstrument(Dialogue(BASE_DIALOGUE, {"COUNT?": Reply.text(reply)})) as sim:
        link = _TCPConn(sim.host)
        assert link.initConnection()
        answer = link.sendCmd("COUNT?\r\n", RspType.RSP_INT)
        link.closeConnection()
    assert answer.RetCode is RetCode.OK
    # The bytes of the line, its end included, as int.from_bytes reads them.
    assert answer.RetData == int.from_bytes(reply.encode() + b"\r\n", "big")
