"""Every command answered with its own reply or a failure, never another command's, whatever
else an instrument sends: the TCP and the serial link against simulated instruments shaped as
real ones talk (Nagle on, an echoing console, status and heartbeat lines, noise, a greeting,
doubled and late answers, a serial bridge), each sent commands with distinct answers back to
back."""

import json
import time

import pytest

from orvcore.QEXCommService import _ComPortConn, _TCPConn
from orvcore.QEXPublic import RetCode
from orvcore.QEXUtils import RspType

from ctrl_c import interrupted
from serial_detector import STATUS as DETECTOR_STATUS, TAG, SerialDetector
from tcp_instrument import BRIDGE_STEP, HEARTBEAT, Dialogue, Reply, Shapes, TcpInstrument

TIMEOUT = 0.2  # the links' reply time-out here: the late shapes wait past it


def tagged(command: bytes) -> Reply:
    """ "Q n" is answered "A n": every answer tells which command it belongs to."""
    return Reply.text("A " + command.split()[1].decode())


def wrong_answers(outcomes, answer_to, unsolicited=()):
    """The commands answered OK with another command's data: an OK answer is the command's
    own, or, where nothing tells it apart from an answer, an unsolicited line."""
    return [(n, ret.RetData) for n, ret in enumerate(outcomes)
            if ret.RetCode is RetCode.OK and ret.RetData != answer_to(n)
            and ret.RetData not in unsolicited]


# (shapes, commands, pause between commands, lines nothing tells apart from an answer,
#  whether commands may fail)
TCP_SHAPES = {
    "nagle": (Shapes(nagle=True), 50, 0, (), False),
    "echo": (Shapes(echo=True), 50, 0, (), False),
    "echo under nagle": (Shapes(echo=True, nagle=True), 50, 0, (), False),
    "noise": (Shapes(noise=True), 50, 0, (), False),
    "greeting": (Shapes(greeting=b"ORV instrument ready\r\n"), 50, 0, (), False),
    "doubled": (Shapes(doubled=True), 50, 0, (), False),
    "heartbeat": (Shapes(heartbeat=0.05, nagle=True), 50, 0.01, (HEARTBEAT.decode().strip(),),
                  False),
    # A late answer is lost with the connection the link gives up: the command goes out again
    # and is answered, and the answer it seems to owe costs the next command a failure.
    "late": (Shapes(late_every=20, late_by=1.5 * TIMEOUT), 50, 0, (), True),
    "bridge": (Shapes(bridge_first=1.75 * TIMEOUT), 20, 0, (), False),
    # The repeated first answer arrives before the next command goes out.
    "bridge, commands apart": (Shapes(bridge_first=1.75 * TIMEOUT), 10, 10 * BRIDGE_STEP, (),
                               False),
    # The first answer arrives on the new connection before the command goes out again.
    "bridge, first answer before the second write": (Shapes(bridge_first=1.1 * TIMEOUT), 10, 0,
                                                     (), False),
}


@pytest.mark.parametrize("shape", TCP_SHAPES)
def test_tcp_link(shape, clock):
    shapes, count, pause, unsolicited, may_fail = TCP_SHAPES[shape]
    with TcpInstrument(Dialogue(entries={"Q": tagged}), shapes=shapes) as sim:
        link = _TCPConn(sim.host, sim.port)
        assert link.initConnection()
        link.setConnTimeout(TIMEOUT)
        outcomes = []
        for n in range(count):
            outcomes.append(link.sendCmd(f"Q {n}\r\n", RspType.RSP_STRING))
            time.sleep(pause)
        link.closeConnection()
    assert wrong_answers(outcomes, lambda n: f"A {n}", unsolicited) == []
    failed = [n for n, r in enumerate(outcomes) if r.RetCode is not RetCode.OK]
    if not may_fail:
        assert failed == []


def test_tcp_link_takes_no_answer_of_a_command_ctrl_c_ended(clock):
    """Ctrl-C while a command waits for its late answer: the answer, when it comes, answers no
    later command."""
    def late_first(command: bytes) -> Reply:
        return tagged(command).late(2 * TIMEOUT) if command == b"Q 0\r\n" else tagged(command)

    with TcpInstrument(Dialogue(entries={"Q": late_first})) as sim:
        link = _TCPConn(sim.host, sim.port)
        assert link.initConnection()
        link.setConnTimeout(TIMEOUT)
        interrupted(lambda: link.sendCmd("Q 0\r\n", RspType.RSP_STRING), delay=TIMEOUT / 2)
        outcomes = [link.sendCmd(f"Q {n}\r\n", RspType.RSP_STRING) for n in range(1, 4)]
        link.closeConnection()
    assert [(r.RetCode, r.RetData) for r in outcomes] == [(RetCode.OK, f"A {n}")
                                                           for n in range(1, 4)]


@pytest.mark.parametrize("pause", [0, 3 * TIMEOUT],
                         ids=["its rest after the next write", "its rest before it"])
def test_tcp_link_takes_no_rest_of_an_answer_whose_line_end_came_late(pause, clock):
    """What came of the first answer when its time-out passed is taken as it stands (an
    instrument may end no line); the rest of that line, when it comes, answers no later
    command."""
    def line_end_late(command: bytes) -> Reply:
        answer = Reply.text("AB " + command.split()[1].decode())  # "AB ", then "0\r\n"
        return answer.split(2, 1.5 * TIMEOUT) if command == b"Q 0\r\n" else answer

    with TcpInstrument(Dialogue(entries={"Q": line_end_late})) as sim:
        link = _TCPConn(sim.host, sim.port)
        assert link.initConnection()
        link.setConnTimeout(TIMEOUT)
        outcomes = []
        for n in range(4):
            outcomes.append(link.sendCmd(f"Q {n}\r\n", RspType.RSP_STRING))
            time.sleep(pause)
        link.closeConnection()
    assert [(r.RetCode, r.RetData) for r in outcomes] == [
        (RetCode.OK, "AB")] + [(RetCode.OK, f"AB {n}") for n in range(1, 4)]


def remark_then_object(command: bytes) -> Reply:
    """A JSON answer whose line goes on with a remark that the instrument sends only when it
    next talks, before the next answer and apart from it. Held back until the next command, the
    remark cannot reach the link before it has taken the object, however late a loaded machine
    runs the link's read; had both come at once, the line would be the whole reply."""
    n = int(command.split()[1])
    rest_of_last_line = " remark!!\r\n" if n else ""
    return Reply(data=(rest_of_last_line + '{"A": "%02d"}' % n).encode()).split(2, 0.001)


def test_tcp_link_takes_no_remark_after_a_json_answer_for_the_next_answer(clock):
    with TcpInstrument(Dialogue(entries={"Q": remark_then_object})) as sim:
        link = _TCPConn(sim.host, sim.port)
        assert link.initConnection()
        link.setConnTimeout(TIMEOUT)
        outcomes = [link.sendCmd(f"Q {n}\r\n", RspType.RSP_STRING) for n in range(20)]
        link.closeConnection()
    assert [(r.RetCode, r.RetData) for r in outcomes] == [
        (RetCode.OK, '{"A": "%02d"}' % n) for n in range(20)]


def tag(n):
    return json.dumps({"CmdId": TAG, "Data": [n]}) + "\n"


MEASURES = 0.01  # seconds a detector takes to answer, its other lines coming at once
LATE_TIMEOUT = 0.5  # the time-out where every answer is later than it

# (detector settings, commands, the link's time-out, whether commands may fail)
SERIAL_SHAPES = {
    "blank line": ({"ahead": [b""], "answer_delay": MEASURES}, 50, TIMEOUT, False),
    "status line": ({"ahead": [DETECTOR_STATUS], "answer_delay": MEASURES}, 50, TIMEOUT, False),
    "two status lines": ({"ahead": [DETECTOR_STATUS] * 2, "answer_delay": MEASURES}, 50, TIMEOUT,
                         False),
    "echo": ({"echo": True, "answer_delay": MEASURES}, 50, TIMEOUT, False),
    "CR line ends and a status line": (
        {"line_end": b"\r", "ahead": [DETECTOR_STATUS], "answer_delay": MEASURES}, 50, TIMEOUT,
        False),
    "heartbeat": ({"heartbeat": 0.02, "answer_delay": MEASURES}, 50, TIMEOUT, False),
    "doubled": ({"doubled": True, "answer_delay": 0.002}, 50, TIMEOUT, False),
    "status on the first command, answer after": (
        {"ahead": [DETECTOR_STATUS], "ahead_once": True, "answer_delay": 0.05}, 20, TIMEOUT,
        False),
    # Each command is written twice and the detector answers both, one after the other: a
    # command's own answer comes 1.4 time-outs after its second write, with 0.6 to spare
    # before the link stops waiting. A longer time-out keeps that spare beyond what a loaded
    # machine delays the detector or the link by; past it, the answer is later than the
    # link's waits and nothing tells it from the next command's.
    "every answer late": ({"answer_delay": 1.2 * LATE_TIMEOUT}, 8, LATE_TIMEOUT, True),
}


@pytest.mark.parametrize("shape", SERIAL_SHAPES)
def test_serial_link(shape, clock):
    settings, count, timeout, may_fail = SERIAL_SHAPES[shape]
    with SerialDetector() as detector:
        for name, value in settings.items():
            setattr(detector, name, value)
        link = _ComPortConn(detector.port)
        assert link.initConnection()
        link.setConnTimeout(timeout)
        outcomes = [link.sendCmd(tag(n), RspType.RSP_INT) for n in range(count)]
        link.closeConnection()
        written = len(detector.received)
    assert wrong_answers(outcomes, lambda n: n) == []
    failed = [(n, r.RetMsg) for n, r in enumerate(outcomes) if r.RetCode is not RetCode.OK]
    if not may_fail:
        assert (failed, written) == ([], count)  # each command written and run once


def test_serial_link_answers_the_next_command_when_a_repeated_answer_came_before_it():
    """A command written again for a late answer is answered twice; the repeat, there before
    the caller's next command, must not cost that command its own answer."""
    with SerialDetector() as detector:
        detector.answer_delay = 1.2 * TIMEOUT
        link = _ComPortConn(detector.port)
        assert link.initConnection()
        link.setConnTimeout(TIMEOUT)
        outcomes = [link.sendCmd(tag(0), RspType.RSP_INT)]
        detector.answer_delay = MEASURES
        assert detector.wait_for(lambda: detector.waiting_at_port() > 0)
        outcomes += [link.sendCmd(tag(n), RspType.RSP_INT) for n in range(1, 4)]
        link.closeConnection()
    assert [(r.RetCode, r.RetData) for r in outcomes] == [(RetCode.OK, n) for n in range(4)]


def test_serial_link_takes_no_answer_of_a_command_ctrl_c_ended():
    """Ctrl-C while a command waits for its late answer: the detector answers it still, after
    the caller's next command went out."""
    with SerialDetector() as detector:
        detector.answer_delay = 2 * TIMEOUT
        link = _ComPortConn(detector.port)
        assert link.initConnection()
        link.setConnTimeout(TIMEOUT)
        interrupted(lambda: link.sendCmd(tag(0), RspType.RSP_INT), delay=TIMEOUT / 2)
        detector.answer_delay = MEASURES
        outcomes = [link.sendCmd(tag(n), RspType.RSP_INT) for n in range(1, 4)]
        link.closeConnection()
    assert wrong_answers(outcomes, lambda i: i + 1) == []
    assert (outcomes[-1].RetCode, outcomes[-1].RetData) == (RetCode.OK, 3)
