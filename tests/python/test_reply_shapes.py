"""Every command answered with its own reply or a failure, never another command's, whatever
else an instrument sends, and every call ended within its bound: the TCP and the serial link
against simulated instruments shaped as real ones talk (Nagle on, an echoing console, status
and heartbeat lines, noise, a greeting, doubled and late answers, a serial bridge, a pause
inside an answer, a rest after it), each sent commands with distinct answers back to back and
with pauses between them, over loopback and over a delayed path."""

import json
import socket
import time

import pytest

from orvcore.QEXCommService import _ComPortConn, _TCPConn
from orvcore.QEXPublic import RetCode
from orvcore.QEXUtils import RspType
from orvcore.qexdev.DevProbe import Probe
from orvcore.qexdev.device import QEXDevType

from ctrl_c import interrupted
from path_fixtures import DELAYS
from reply_checks import (TCP_CALL_BOUND, TIMEOUT, exchange, over_bound, tagged,
                          unanswered_failures, wrong_answers)
from serial_detector import STATUS as DETECTOR_STATUS, TAG, SerialDetector
from tcp_instrument import (BRIDGE_STEP, HEARTBEAT, STATUS, Dialogue, Reply, Shapes,
                            TcpInstrument)

PAUSE = 0.01  # between commands, where a program does something else in between
PROBE_TYPE = QEXDevType.DEV_QUARN_ALTO_28A  # a type the probe's driver is built for here


def listing(command: bytes) -> Reply:
    n = command.split()[1].decode()
    return Reply(data=f"CH1 {n}\r\nCH2 on\r\nCH3 off\r\n".encode())


def pretty(command: bytes) -> Reply:
    return Reply(data=(json.dumps({"A": int(command.split()[1]), "B": [1, 2]}, indent=2) + "\r\n")
                 .encode())


def unended(command: bytes) -> Reply:
    return Reply.text("A " + command.split()[1].decode(), terminator="")


def prompt_like(command: bytes) -> Reply:
    """ "> A n": an answer that starts as the console's prompt does."""
    return Reply.text("> A " + command.split()[1].decode())


def echoed(command: bytes) -> Reply:
    return Reply(data=command)


def unended_then_closed(command: bytes) -> Reply:
    return unended(command).dropped_after()


def measured(command: bytes) -> Reply:
    """ "A n" after 3 to 15 ms, as the instrument measures."""
    return tagged(command).late((int(command.split()[1]) % 5 + 1) * 0.003)


LONG = 4000  # bytes of a long answer


def long_answer(command: bytes) -> Reply:
    return Reply.text("A " + command.split()[1].decode() + " " + "x" * LONG)


# The answer each dialogue gives command n, as the link hands it over.
ANSWERS = {
    "tagged": (tagged, lambda n: f"A {n}"),
    "measured": (measured, lambda n: f"A {n}"),
    "listing": (listing, lambda n: f"CH1 {n}\r\nCH2 on\r\nCH3 off"),
    "like the prompt": (prompt_like, lambda n: f"> A {n}"),
    "pretty JSON": (pretty, lambda n: json.dumps({"A": n, "B": [1, 2]}, indent=2)),
    "no line ends": (unended, lambda n: f"A {n}"),
    "echo acknowledgements": (echoed, lambda n: f"Q {n}"),
    "no line end, then the peer's close": (unended_then_closed, lambda n: f"A {n}"),
    "long": (long_answer, lambda n: f"A {n} " + "x" * LONG),
}

# (shapes, answers, commands, pause between commands, lines nothing tells apart from an
#  answer). Every command is answered OK with its own data, or fails where the instrument never
#  answered it.
TCP_SHAPES = {
    "nagle": (Shapes(nagle=True), "tagged", 50, 0, ()),
    "echo": (Shapes(echo=True), "tagged", 50, 0, ()),
    "echo under nagle": (Shapes(echo=True, nagle=True), "tagged", 50, 0, ()),
    "noise": (Shapes(noise=True), "tagged", 50, 0, ()),
    "greeting": (Shapes(greeting=b"ORV instrument ready\r\n"), "tagged", 50, 0, ()),
    # Over the far path it comes more than 100 ms after the connect: half a round trip for
    # the handshake's last packet, the instrument's own 60 ms, half a round trip back.
    "greeting 60 ms after the connect": (
        Shapes(greeting=b"ORV instrument ready\r\n", greeting_delay=0.06), "tagged", 10, 0, ()),
    "doubled": (Shapes(doubled=True), "tagged", 50, 0, ()),
    "heartbeat": (Shapes(heartbeat=0.05, nagle=True), "tagged", 50, 0.01,
                  (HEARTBEAT.decode().strip(),)),
    # Over a far path, a heartbeat's halves a round trip apart nearly as often as it comes.
    "heartbeat every 30 ms": (Shapes(heartbeat=0.03, nagle=True), "tagged", 20, PAUSE,
                              (HEARTBEAT.decode().strip(),)),
    # A direct instrument: a late answer is lost with the connection the link gives up; the
    # command goes out again and is answered, and the next command waits for the answer the
    # re-send may still owe.
    "late": (Shapes(late_every=20, late_by=1.5 * TIMEOUT), "tagged", 50, 0, ()),
    "direct, slower than the time-out": (Shapes(late_every=4, late_by=1.5 * TIMEOUT), "tagged",
                                         16, 0, ()),
    "ignored writes": (Shapes(ignore_every=4), "tagged", 16, 0, ()),
    "bridge": (Shapes(bridge_first=1.75 * TIMEOUT), "tagged", 20, 0, ()),
    # The repeated first answer arrives before the next command goes out.
    "bridge, commands apart": (Shapes(bridge_first=1.75 * TIMEOUT), "tagged", 10,
                               10 * BRIDGE_STEP, ()),
    # The first answer arrives on the new connection before the command goes out again.
    "bridge, first answer before the second write": (Shapes(bridge_first=1.1 * TIMEOUT),
                                                     "tagged", 10, 0, ()),
    "open prompt": (Shapes(prompt=b"> "), "tagged", 10, 0, ()),
    "open prompt, answers that start like it": (Shapes(prompt=b"> "), "like the prompt", 10, 0,
                                                ()),
    "open prompt after a banner": (Shapes(prompt=b"> ", greeting=b"ORV console\r\n> "),
                                   "tagged", 10, 0, ()),
    "blank lines with the answer": (Shapes(status=b"\r\n\r\n\r\n"), "tagged", 20, 0, ()),
    "multi-line listing": (Shapes(), "listing", 20, 0, ()),
    "multi-line listing under nagle": (Shapes(nagle=True), "listing", 20, 0, ()),
    "pretty JSON": (Shapes(), "pretty JSON", 20, 0, ()),
    "no line ends": (Shapes(), "no line ends", 10, 0, ()),
    "no line ends, under nagle": (Shapes(nagle=True), "no line ends", 10, 0, ()),
    "echo acknowledgements": (Shapes(), "echo acknowledgements", 5, 0, ()),
    # About 4 kB sent over 2.5 time-outs, never quiet for one.
    "steady slow sender": (Shapes(trickle=80, trickle_gap=0.01), "long", 4, 0, ()),
    # A console printing a reading as it measures: "A", then " n" well within the time-out.
    "pause inside a line": (Shapes(pause_before=b" ", pause=0.6 * TIMEOUT), "tagged", 10, 0, ()),
    # Its two parts a 60 ms round trip apart, as over a VPN.
    "nagle, two parts a round trip apart": (Shapes(nagle=True, nagle_gap=0.06), "tagged", 10, 0,
                                            ()),
    "pretty JSON, its closing brace late": (Shapes(pause_before=b"}", pause=0.6 * TIMEOUT),
                                            "pretty JSON", 10, 0, ()),
    "status line after each answer": (Shapes(after=STATUS), "tagged", 50, 0,
                                      (STATUS.decode().strip(),)),
    "status line after each answer, commands apart": (Shapes(after=STATUS), "tagged", 50, PAUSE,
                                                      (STATUS.decode().strip(),)),
    "status line after each answer, answers measured": (Shapes(after=STATUS), "measured", 50, 0,
                                                        (STATUS.decode().strip(),)),
    "status line after each answer, under nagle": (Shapes(after=STATUS, nagle=True), "tagged",
                                                   50, 0, (STATUS.decode().strip(),)),
    # Written before the instrument reads the next command, some milliseconds after the
    # answer: later than the look behind an answer, so it comes ahead of the next one.
    "status line a little after some answers": (
        Shapes(after=STATUS, after_every=3, after_late=0.002), "tagged", 100, 0,
        (STATUS.decode().strip(),)),
    "open prompt after each answer": (Shapes(after=b"> "), "tagged", 50, 0, ()),
    "open prompt after each answer, under nagle": (Shapes(after=b"> ", nagle=True), "tagged", 50,
                                                   0, ()),
    "open prompt after each answer, commands apart": (Shapes(after=b"> "), "tagged", 50, PAUSE,
                                                      ()),
    # Written some milliseconds after the answer, as the status line above: the prompt, once
    # known, comes ahead of the next answer and is no part of it.
    "open prompt a little after each answer": (Shapes(after=b"> ", after_late=0.002), "tagged",
                                               50, 0, ()),
    # Every second answer comes after the time-out, nothing but its echo before: an instrument
    # that has answered after its echo, so the echo is never the answer.
    "echo, answer after the time-out": (Shapes(echo=True, late_every=2, late_by=1.5 * TIMEOUT),
                                        "tagged", 6, 0, ()),
    "heartbeats while a command goes unanswered": (
        Shapes(heartbeat=0.3 * TIMEOUT, heartbeat_for=4.0, ignore_every=4), "tagged", 8, 0,
        (HEARTBEAT.decode().strip(),)),
    "no line end, then the peer's close": (Shapes(), "no line end, then the peer's close", 5, 0,
                                           ()),
}

# Answers the instrument sends for a command written once: it is written no second time.
WRITTEN_ONCE = {"echo acknowledgements", "no line end, then the peer's close"}

# Where a Nagle instrument's second write waits for the answer's acknowledgement: a round trip.
FAR_SHAPES = ["nagle", "greeting", "greeting 60 ms after the connect", "heartbeat", "heartbeat every 30 ms", "pause inside a line",
              "status line after each answer", "status line after each answer, under nagle",
              "status line after each answer, commands apart", "open prompt after each answer",
              "open prompt after each answer, under nagle",
              "open prompt after each answer, commands apart", "echo, answer after the time-out",
              "no line ends, under nagle", "multi-line listing under nagle"]
# Cases the link still gets wrong, and how.
NOT_YET = {}


# ...and those it gets wrong in some runs only, as the path's timing falls.
_FIRST_STATUS = ("the first status line, before the link has seen one, can come alone ahead of "
                 "an answer and be taken for it; the answers then shift by one until the link "
                 "sees a line come unasked")
SOMETIMES = {("status line a little after some answers", path): _FIRST_STATUS
             for path in ("loopback", "LAN")}
_LATE_PROMPT = ("a known prompt written late comes in one read with the next answer, and the "
                "line it begins is taken whole for that answer")
_STATUS_NEVER_UNASKED = (
    "a status line that comes with its answer, or while the next command waits, is never seen "
    "unasked: it is taken into an answer or for one, and the answers fall behind")
SOMETIMES.update({(shape, path): reason for path in ("loopback", "LAN") for shape, reason in (
    ("open prompt a little after each answer", _LATE_PROMPT),
    ("status line after each answer, answers measured", _STATUS_NEVER_UNASKED))})
SOMETIMES[("status line after each answer", "LAN")] = _STATUS_NEVER_UNASKED


def tcp_case(shape, path):
    marks = []
    if (shape, path) in NOT_YET:
        marks.append(pytest.mark.xfail(strict=True, reason=NOT_YET[shape, path]))
    if (shape, path) in SOMETIMES:
        marks.append(pytest.mark.xfail(strict=False, reason=SOMETIMES[shape, path]))
    return pytest.param(shape, path, id=f"{shape} ({path})", marks=marks)


TCP_CASES = [tcp_case(shape, path) for path in ("loopback", "LAN") for shape in TCP_SHAPES] + [
    tcp_case(shape, "far LAN") for shape in FAR_SHAPES]


def tagged_commands(count, path):
    """ "Q 0" to "Q count-1"; 20 at most over the far path, where each costs a round trip of
    60 ms and more."""
    return [f"Q {n}\r\n".encode() for n in range(min(count, 20) if path.name == "far LAN"
                                                   else count)]


def drive_tcp(path, shapes, answer, commands, pause, declare=None):
    """Sends the commands to an instrument of these shapes over the path: their outcomes, the
    seconds each call took, the commands the instrument answered and those it received."""
    sim = path.serve(lambda host: TcpInstrument(Dialogue(entries={"Q": answer}), host=host,
                                                shapes=shapes))
    with path.client_side():
        link = _TCPConn(sim.host, sim.port)
        assert link.initConnection()
        if declare:
            declare(link, sim)
        link.setConnTimeout(TIMEOUT)
        outcomes, took = exchange(link, commands, RspType.RSP_STRING, pause)
        link.closeConnection()
    return outcomes, took, sim.answered, sim.received


@pytest.mark.parametrize("shape, link_path", TCP_CASES, indirect=["link_path"])
def test_tcp_link(shape, link_path, clock):
    shapes, answers, count, pause, unsolicited = TCP_SHAPES[shape]
    answer, answer_to = ANSWERS[answers]
    commands = tagged_commands(count, link_path)
    outcomes, took, answered, received = drive_tcp(link_path, shapes, answer, commands, pause)
    assert wrong_answers(outcomes, answer_to, unsolicited) == []
    assert unanswered_failures(outcomes, commands, answered) == []
    assert over_bound(took, TCP_CALL_BOUND) == []
    if answers in WRITTEN_ONCE:
        assert received == commands  # each written once: what came was its answer


@pytest.mark.parametrize("link_path", ["far LAN"], indirect=True)
def test_the_far_path_holds_each_way_for_its_delay(link_path):
    """What the far cases assume of their path: a round trip takes both ways' delay."""
    sim = link_path.serve(lambda host: TcpInstrument(Dialogue(entries={"Q": tagged}), host=host))
    with link_path.client_side():
        client = socket.create_connection((sim.host, sim.port), timeout=5)
    with client:
        start = time.monotonic()
        client.sendall(b"Q 1\r\n")
        reply = client.recv(100)
        took = time.monotonic() - start
    assert reply == b"A 1\r\n" and took >= 2 * DELAYS["far LAN"]


def framed_by_lines(link, sim):
    """The link as a driver whose instrument answers one line each declares it (the probe's)."""
    Probe("P1", sim.host, int(PROBE_TYPE), link)


# (shapes, commands, pause between commands, lines nothing tells apart from an answer), for an
# instrument a driver declares to answer one line each, answered "A n". A rest after each
# answer is no plain line instrument's: a driver declares it, and the link's own tests cover it.
LINE_SHAPES = {
    "pause inside a line": (Shapes(pause_before=b" ", pause=0.6 * TIMEOUT), 10, 0, ()),
    "nagle": (Shapes(nagle=True), 50, 0, ()),
    "nagle, two parts a round trip apart": (Shapes(nagle=True, nagle_gap=0.06), 10, 0, ()),
    "nagle, commands apart": (Shapes(nagle=True), 50, PAUSE, ()),
    "blank lines ahead of the answer": (Shapes(status=b"\r\n\r\n"), 20, 0, ()),
    "heartbeats while a command goes unanswered": (
        Shapes(heartbeat=0.3 * TIMEOUT, heartbeat_for=4.0, ignore_every=4), 8, 0,
        (HEARTBEAT.decode().strip(),)),
    "late answers": (Shapes(late_every=5, late_by=1.5 * TIMEOUT), 10, 0, ()),
}
LINE_CASES = [pytest.param(shape, path, id=f"{shape} ({path})")
              for path in ("loopback", "LAN") for shape in LINE_SHAPES] + [
    pytest.param(shape, "far LAN", id=f"{shape} (far LAN)")
    for shape in ("nagle", "nagle, commands apart", "pause inside a line")]


@pytest.mark.parametrize("shape, link_path", LINE_CASES, indirect=["link_path"])
def test_tcp_link_framed_by_lines(shape, link_path, clock):
    shapes, count, pause, unsolicited = LINE_SHAPES[shape]
    commands = tagged_commands(count, link_path)
    outcomes, took, answered, _ = drive_tcp(link_path, shapes, tagged, commands, pause,
                                            framed_by_lines)
    assert wrong_answers(outcomes, lambda n: f"A {n}", unsolicited) == []
    assert unanswered_failures(outcomes, commands, answered) == []
    assert over_bound(took, TCP_CALL_BOUND) == []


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


# Through a serial-to-Ethernet bridge, answers to a connection given up come on the next one:
# those of a command that failed unanswered, or that Ctrl-C ended, answer no later command.
def bridge_fails_slow_commands(link):
    return exchange(link, [f"Q {n}\r\n" for n in range(8)], RspType.RSP_STRING)


def bridge_after_ctrl_c(link):
    interrupted(lambda: link.sendCmd("Q 0\r\n", RspType.RSP_STRING), delay=0.8 * TIMEOUT)
    return exchange(link, [f"Q {n}\r\n" for n in range(1, 4)], RspType.RSP_STRING)


BRIDGE_FAILURES = {
    "every second answer three time-outs late": (
        Shapes(bridge_first=1.1 * TIMEOUT, late_every=2, late_by=3 * TIMEOUT),
        bridge_fails_slow_commands, 0),
    "Ctrl-C into a command answered late": (Shapes(bridge_first=1.75 * TIMEOUT),
                                            bridge_after_ctrl_c, 1),
}


@pytest.mark.parametrize("shape", BRIDGE_FAILURES)
def test_tcp_link_hands_no_later_command_the_answers_of_one_that_ended_unanswered(shape, clock):
    shapes, drive, first = BRIDGE_FAILURES[shape]
    with TcpInstrument(Dialogue(entries={"Q": tagged}), shapes=shapes) as sim:
        link = _TCPConn(sim.host, sim.port)
        assert link.initConnection()
        link.setConnTimeout(TIMEOUT)
        outcomes, took = drive(link)
        link.closeConnection()
    assert wrong_answers(outcomes, lambda n: f"A {n + first}") == []
    assert over_bound(took, TCP_CALL_BOUND) == []


def test_tcp_link_takes_no_echo_for_an_answer_once_one_came_after_an_echo(clock):
    """An echo console whose every answer comes after the time-out: with nothing seen yet, the
    first command's echo after the time-out's silence may pass for an instrument's
    acknowledgement; once an answer has followed an echo, no later echo is an answer."""
    with TcpInstrument(Dialogue(entries={"Q": tagged}),
                       shapes=Shapes(echo=True, late_every=1, late_by=1.5 * TIMEOUT)) as sim:
        link = _TCPConn(sim.host, sim.port)
        assert link.initConnection()
        link.setConnTimeout(TIMEOUT)
        outcomes, took = exchange(link, [f"Q {n}\r\n" for n in range(5)], RspType.RSP_STRING)
        link.closeConnection()
    assert wrong_answers(outcomes[1:], lambda n: f"A {n + 1}") == []
    assert over_bound(took, TCP_CALL_BOUND) == []


def test_tcp_link_waits_what_a_re_send_owes_by_the_time_out_it_was_sent_with(clock):
    """A command whose first answer came after the time-out went out again; the wait owed for
    it is its own time-out's, not the longer one set before the next command."""
    longer = 25 * TIMEOUT
    writes = []

    def late_once(command: bytes) -> Reply:
        writes.append(command)
        return tagged(command).late(1.5 * TIMEOUT) if len(writes) == 1 else tagged(command)

    with TcpInstrument(Dialogue(entries={"Q": late_once})) as sim:
        link = _TCPConn(sim.host, sim.port)
        assert link.initConnection()
        link.setConnTimeout(TIMEOUT)
        first = link.sendCmd("Q 0\r\n", RspType.RSP_STRING)
        link.setConnTimeout(longer)
        outcomes, took = exchange(link, ["Q 1\r\n"], RspType.RSP_STRING)
        link.closeConnection()
    assert [(r.RetCode, r.RetData) for r in (first, *outcomes)] == [(RetCode.OK, "A 0"),
                                                                    (RetCode.OK, "A 1")]
    assert over_bound(took, longer / 2) == []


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

# (detector settings, commands, the link's time-out, whether each command must be written
#  once). Every command is answered OK with its own data, or fails where the detector never
#  answered it.
SERIAL_SHAPES = {
    "blank line": ({"ahead": [b""], "answer_delay": MEASURES}, 50, TIMEOUT, True),
    "status line": ({"ahead": [DETECTOR_STATUS], "answer_delay": MEASURES}, 50, TIMEOUT, True),
    "two status lines": ({"ahead": [DETECTOR_STATUS] * 2, "answer_delay": MEASURES}, 50, TIMEOUT,
                         True),
    "echo": ({"echo": True, "answer_delay": MEASURES}, 50, TIMEOUT, True),
    "CR line ends and a status line": (
        {"line_end": b"\r", "ahead": [DETECTOR_STATUS], "answer_delay": MEASURES}, 50, TIMEOUT,
        True),
    "heartbeat": ({"heartbeat": 0.02, "answer_delay": MEASURES}, 50, TIMEOUT, True),
    "doubled": ({"doubled": True, "answer_delay": 0.002}, 50, TIMEOUT, True),
    "status on the first command, answer after": (
        {"ahead": [DETECTOR_STATUS], "ahead_once": True, "answer_delay": 0.05}, 20, TIMEOUT,
        True),
    # Each command is written twice and the detector answers both, one after the other: the
    # answer the second write owes comes 1.2 time-outs after the first, and the next command
    # waits as long as its own answer took, and half a time-out more, before it is written.
    "every answer late": ({"answer_delay": 1.2 * LATE_TIMEOUT}, 8, LATE_TIMEOUT, False),
    # "busy" pays no write: the write again is answered, and the next command waits for the
    # result the busy write might still owe.
    "busy answers": ({"busy_every": 7, "answer_delay": MEASURES}, 30, TIMEOUT, False),
    # A status line ahead of a late result reads as "busy" does: the result, and the one the
    # write again owes, are the next command's to wait past.
    "status line, then a late answer": (
        {"ahead": [DETECTOR_STATUS], "late_every": 4, "late_by": 1.5 * TIMEOUT,
         "answer_delay": 0.3 * TIMEOUT}, 16, TIMEOUT, False),
    # A late answer, the re-send answered with a fresh reading before the next command's wait
    # ends.
    "late answers with fresh readings": (
        {"late_every": 4, "late_by": 0.5 * TIMEOUT, "fresh": True, "answer_delay": 0.6 * TIMEOUT},
        12, TIMEOUT, False),
    "ignored writes": ({"ignore_every": 5, "answer_delay": MEASURES}, 20, TIMEOUT, False),
    "pause inside a result": ({"pause_inside": 0.6 * TIMEOUT, "answer_delay": MEASURES}, 10,
                              TIMEOUT, True),
    # Every line passed over while one command goes unanswered: the call still ends.
    "status lines while a command goes unanswered": (
        {"heartbeat": 0.1 * TIMEOUT, "heartbeat_for": 4.0, "ignore_every": 4,
         "answer_delay": MEASURES}, 8, TIMEOUT, False),
}


def serial_call_bound(timeout):
    """The longest a serial call may take: six time-outs (writes and the waits they owe), doubled
    for a machine the test groups share."""
    return 2 * 6 * timeout


@pytest.mark.parametrize("shape", SERIAL_SHAPES)
def test_serial_link(shape, clock):
    settings, count, timeout, written_once = SERIAL_SHAPES[shape]
    commands = [tag(n) for n in range(count)]
    with SerialDetector() as detector:
        for name, value in settings.items():
            setattr(detector, name, value)
        link = _ComPortConn(detector.port)
        assert link.initConnection()
        link.setConnTimeout(timeout)
        outcomes, took = exchange(link, commands, RspType.RSP_INT)
        link.closeConnection()
        written = len(detector.received)
        answered = [line + "\n" for line in detector.results]
    assert wrong_answers(outcomes, lambda n: n) == []
    assert unanswered_failures(outcomes, commands, answered) == []
    assert over_bound(took, serial_call_bound(timeout)) == []
    if written_once:
        assert written == count  # each command written and run once


# Results later than their command's three writes: that command fails, and its results, when
# they come, answer no later command. The detector measures one write at a time, so a failed
# command's results come one measurement apart, each more than a time-out after the last.
FAILED_COMMANDS = {
    "every fourth result late, after a status line": (
        {"ahead": [DETECTOR_STATUS], "answer_delay": 0.3 * TIMEOUT, "late_every": 4,
         "late_by": 3.5 * TIMEOUT}, 12),
    "every result three time-outs late": ({"late_every": 1, "late_by": 3 * TIMEOUT}, 5),
    "every second result four time-outs late": ({"late_every": 2, "late_by": 4 * TIMEOUT}, 10),
    # A command answered after a re-send: its re-send's result is as late as the detector has
    # been, not as its own answer was.
    "every second result four and a half time-outs late": (
        {"late_every": 2, "late_by": 4.5 * TIMEOUT}, 10),
}


@pytest.mark.parametrize("shape", FAILED_COMMANDS)
def test_serial_link_hands_no_later_command_the_results_of_a_command_that_failed(shape):
    settings, count = FAILED_COMMANDS[shape]
    with SerialDetector() as detector:
        for name, value in settings.items():
            setattr(detector, name, value)
        link = _ComPortConn(detector.port)
        assert link.initConnection()
        link.setConnTimeout(TIMEOUT)
        outcomes, took = exchange(link, [tag(n) for n in range(count)], RspType.RSP_INT)
        link.closeConnection()
    assert wrong_answers(outcomes, lambda n: n) == []
    failed = [ret.RetMsg for ret in outcomes if ret.RetCode is not RetCode.OK]
    assert failed and set(failed) == {"Empty data from ComPort!"}
    assert over_bound(took, serial_call_bound(TIMEOUT)) == []


def test_serial_link_hands_no_later_command_the_result_of_one_that_read_none():
    """A command sent without reading its result, then at once one that reads: the first
    one's result, coming after the second went out, is not the second's."""
    with SerialDetector() as detector:
        detector.answer_delay = 0.1 * TIMEOUT
        link = _ComPortConn(detector.port)
        assert link.initConnection()
        link.setConnTimeout(TIMEOUT)
        outcomes = []
        for n in range(10):
            link.sendCmd(tag(1000 + n))
            outcomes.append(link.sendCmd(tag(n), RspType.RSP_INT))
        link.closeConnection()
    assert [(r.RetCode, r.RetData) for r in outcomes] == [(RetCode.OK, n) for n in range(10)]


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
    """Ctrl-C while a command waits for its late answer: the detector answers it still, while
    the caller's next command waits for it (a time-out at most) before it goes out."""
    with SerialDetector() as detector:
        detector.answer_delay = 1.2 * TIMEOUT
        link = _ComPortConn(detector.port)
        assert link.initConnection()
        link.setConnTimeout(TIMEOUT)
        interrupted(lambda: link.sendCmd(tag(0), RspType.RSP_INT), delay=TIMEOUT / 2)
        detector.answer_delay = MEASURES
        outcomes = [link.sendCmd(tag(n), RspType.RSP_INT) for n in range(1, 4)]
        link.closeConnection()
    assert wrong_answers(outcomes, lambda i: i + 1) == []
    assert (outcomes[-1].RetCode, outcomes[-1].RetData) == (RetCode.OK, 3)
