"""A faulty server or device may answer with a document nested deeper than its caller has
recursion room for. The calls that answer every failure as a result (the table database's
queryDB, a serial link's sendCmd) read a reply as json.loads would read it in the caller's
place, and answer one json.loads could not read as they answer any reply they cannot decode:
never with RecursionError, however deep the caller's own recursion already is."""

import collections
import json

import pytest

from orvcore.QEXCommService import _ComPortConn
from orvcore.QEXPublic import RetCode
from orvcore.QEXUtils import RspType
from orvcore.db.QEXDBQueryer import DBQueryer

from serial_detector import SerialDetector
from table_db import RawReply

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
def detector():
    with SerialDetector() as d:
        yield d


@pytest.fixture
def link(detector, clock):
    conn = _ComPortConn(devPort=detector.port)
    assert conn.initConnection() is True
    conn.setConnTimeout(0.1)
    yield conn
    conn.closeConnection()


@pytest.mark.parametrize("frames", CALLER_FRAMES)
def test_a_serial_reply_too_deep_for_the_caller_is_a_reply_the_link_cannot_read(
        detector, link, frames):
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
