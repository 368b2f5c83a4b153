"""Hostile tries on a TCP link whose instrument answers some commands after the time-out, so
that a command goes out again and its answers are owed: threads sharing the link, Ctrl-C at
random moments, processes forked while it is busy, and a signal handler that uses the link a
command waits on (on a serial link too). Each runs a bounded number of times, over loopback and over a delayed path;
every command is answered with its own data or fails, and every call ends within its bound."""

import json
import os
import random
import signal
import textwrap
import threading
import time

import pytest

from orvcore.QEXCommService import _TCPConn
from orvcore.QEXPublic import RetCode
from orvcore.QEXUtils import RspType

from ctrl_c import ctrl_c_after
from forking_hosts import run_script
from reply_checks import TCP_CALL_BOUND, TIMEOUT, over_bound, tagged
from serial_detector import STATUS as DETECTOR_STATUS, TAG, SerialDetector
from tcp_instrument import Dialogue, Shapes, TcpInstrument

PATHS = ["loopback", "LAN"]
# Every fourth answer after the time-out: its command goes out again, and an answer is owed.
OWING = Shapes(late_every=4, late_by=1.5 * TIMEOUT)
TRIES = 12
THREADS = 4
JOIN_BOUND = 60.0  # seconds any try's threads or processes get before it counts as hung


@pytest.fixture
def owing(link_path):
    """An instrument answering "Q n" with "A n", every fourth answer late, on the path."""
    return link_path.serve(lambda host: TcpInstrument(Dialogue(entries={"Q": tagged}),
                                                      host=host, shapes=OWING))


def open_link(sim):
    link = _TCPConn(sim.host, sim.port)
    assert link.initConnection()
    link.setConnTimeout(TIMEOUT)
    return link


def timed(link, n):
    """(n, the outcome of "Q n", seconds the call took)."""
    start = time.monotonic()
    ret = link.sendCmd(f"Q {n}\r\n", RspType.RSP_STRING)
    return n, ret, time.monotonic() - start


def not_own(outcomes):
    """The (n, data) of commands answered OK with data other than their own."""
    return [(n, ret.RetData) for n, ret, _ in outcomes
            if ret.RetCode is RetCode.OK and ret.RetData != f"A {n}"]


@pytest.mark.parametrize("link_path", PATHS, indirect=True)
def test_threads_share_a_link_that_owes_answers(link_path, owing, clock):
    outcomes = {t: [] for t in range(THREADS)}
    with link_path.client_side():  # the threads started here reach the instrument the same way
        link = open_link(owing)

        def commands(t):
            for i in range(TRIES):
                outcomes[t].append(timed(link, 100 * t + i))

        workers = [threading.Thread(target=commands, args=(t,)) for t in range(THREADS)]
        for worker in workers:
            worker.start()
        for worker in workers:
            worker.join(JOIN_BOUND)
        link.closeConnection()
    assert not any(worker.is_alive() for worker in workers)
    every = [outcome for t in outcomes for outcome in outcomes[t]]
    assert len(every) == THREADS * TRIES
    assert not_own(every) == []
    # A call may wait for the link while each other thread's call runs.
    assert over_bound([took for _, _, took in every], THREADS * TCP_CALL_BOUND) == []
    answered = owing.answered
    assert [n for n, ret, _ in every
            if ret.RetCode is not RetCode.OK and f"Q {n}\r\n".encode() in answered] == []


@pytest.mark.parametrize("link_path", PATHS, indirect=True)
def test_ctrl_c_at_random_moments_costs_no_later_command_its_answer(link_path, owing, clock):
    moments = random.Random(2026)
    interrupted, outcomes = 0, []
    with link_path.client_side():
        link = open_link(owing)
        for k in range(TRIES):
            try:
                with ctrl_c_after(moments.uniform(0, 2 * TIMEOUT)):
                    outcomes.append(timed(link, 2 * k))
            except KeyboardInterrupt:
                interrupted += 1
            outcomes.append(timed(link, 2 * k + 1))  # a command of the caller's next step
        link.closeConnection()
    assert 0 < interrupted <= TRIES  # the moments fell in waits as well as after them
    assert not_own(outcomes) == []
    assert over_bound([took for _, _, took in outcomes], TCP_CALL_BOUND) == []


def child_commands(sim, first):
    """In a forked child: five commands on a link of its own; the exit status counts the answers
    that were not the command's own (2 for any exception)."""
    try:
        link = open_link(sim)
        outcomes = [timed(link, first + i) for i in range(5)]
        link.closeConnection()
        os._exit(min(len(not_own(outcomes)), 1))
    except BaseException:
        os._exit(2)


def reap(pids, bound):
    """Exit statuses of the children, waited for `bound` seconds at most; the rest killed and
    counted "hung"."""
    statuses, deadline = {}, time.monotonic() + bound
    while len(statuses) < len(pids) and time.monotonic() < deadline:
        for pid in set(pids) - set(statuses):
            done, status = os.waitpid(pid, os.WNOHANG)
            if done:
                statuses[pid] = os.waitstatus_to_exitcode(status)
        time.sleep(0.01)
    for pid in set(pids) - set(statuses):
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
        statuses[pid] = "hung"
    return [statuses[pid] for pid in pids]


@pytest.mark.parametrize("link_path", PATHS, indirect=True)
def test_processes_forked_beside_a_busy_link_use_links_of_their_own(link_path, owing, clock):
    outcomes, pids = [], []
    with link_path.client_side():  # children forked here reach the instrument the same way
        link = open_link(owing)
        busy = threading.Thread(target=lambda: outcomes.extend(timed(link, n)
                                                               for n in range(3 * TRIES)))
        busy.start()
        for c in range(TRIES // 3):
            time.sleep(TIMEOUT / 2)  # forks at moments the busy thread sits in a call
            pid = os.fork()
            if pid == 0:
                child_commands(owing, 1000 * (c + 1))
            pids.append(pid)
        busy.join(JOIN_BOUND)
        link.closeConnection()
    assert reap(pids, JOIN_BOUND) == [0] * len(pids)
    assert not busy.is_alive() and len(outcomes) == 3 * TRIES
    assert not_own(outcomes) == []
    assert over_bound([took for _, _, took in outcomes], TCP_CALL_BOUND) == []


# The child scripts' common part: `send(n)` runs command n on `link` and keeps its answer; an
# alarm at a random moment of each command's wait sends one of its own from the handler.
ALARM_LOOP = '''
    signal.signal(signal.SIGALRM, lambda signum, frame: send(1000 + len(answers)))
    for k in range(tries):
        signal.setitimer(signal.ITIMER_REAL, moments.uniform(0.001, 2 * timeout))
        send(k)
        if signal.getitimer(signal.ITIMER_REAL)[0]:  # the command ended before the alarm
            signal.pause()
    link.closeConnection()
    print(json.dumps(answers))
'''


# A handler of the alarm, sent at a random moment of a command's wait, sends a command of its
# own on the same link; the link owes answers all along. Prints what each side was answered.
HANDLER_ON_THE_WAITING_LINK = textwrap.dedent('''
    import json, random, signal, sys
    from orvcore.QEXCommService import _TCPConn
    from orvcore.QEXUtils import RspType

    host, port, tries, timeout = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), float(
        sys.argv[4])
    rsp_type = RspType[sys.argv[5]]
    link = _TCPConn(host, port)
    assert link.initConnection()
    link.setConnTimeout(timeout)
    moments = random.Random(tries)
    answers = []

    def send(n):
        ret = link.sendCmd(f"Q {n}\\r\\n", rsp_type)
        answers.append([n, ret.RetCode.name, ret.RetData])

''' + ALARM_LOOP)


# The answer "A n" as each reply type reads it: text, or (an integer) its bytes as one number.
OWN_ANSWER = {"RSP_STRING": lambda n: f"A {n}",
              "RSP_INT": lambda n: int.from_bytes(f"A {n}\r\n".encode(), "big")}


@pytest.mark.parametrize("rsp_type", OWN_ANSWER)
@pytest.mark.parametrize("link_path", PATHS, indirect=True)
def test_a_signal_handler_uses_the_link_a_command_waits_on_beside_a_debt(link_path, owing,
                                                                         rsp_type, tmp_path):
    with link_path.client_side():  # the program started here reaches the instrument alike
        code, out, err = run_script(HANDLER_ON_THE_WAITING_LINK, tmp_path, owing.host,
                                    owing.port, TRIES, TIMEOUT, rsp_type, timeout=JOIN_BOUND)
    assert code == 0, (code, err[-2000:])
    answers = json.loads(out.splitlines()[-1])
    assert len([n for n, _, _ in answers if n >= 1000]) == TRIES  # every handler ran its command
    own = OWN_ANSWER[rsp_type]
    assert [(n, data) for n, code, data in answers if code == "OK" and data != own(n)] == []


# The same on a serial link: the detector answers every fourth command after the time-out, so
# a handler's command may start inside a wait that ends unanswered and owes its answer.
HANDLER_ON_THE_WAITING_PORT = textwrap.dedent('''
    import json, random, signal, sys
    from orvcore.QEXCommService import _ComPortConn
    from orvcore.QEXUtils import RspType

    port, tries, timeout, tag = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4])
    link = _ComPortConn(port)
    assert link.initConnection()
    link.setConnTimeout(timeout)
    moments = random.Random(tries)
    answers = []

    def send(n):
        ret = link.sendCmd(json.dumps({"CmdId": tag, "Data": [n]}) + "\\n", RspType.RSP_INT)
        answers.append([n, ret.RetCode.name, ret.RetData])

''' + ALARM_LOOP)


# Every fourth result late; the second detector writes a status line ahead of each result,
# which pays no write; the third answers every write two time-outs late, so a handler's
# command often starts inside the wait for what an earlier command still owes.
SERIAL_OWING = {"late results": {},
                "a status line ahead of each result": {"ahead": [DETECTOR_STATUS]},
                "every result late": {"late_every": 1, "late_by": 2 * TIMEOUT}}


@pytest.mark.parametrize("shape", SERIAL_OWING)
def test_a_signal_handler_uses_the_serial_link_a_command_waits_on(tmp_path, shape):
    with SerialDetector() as detector:
        detector.answer_delay = 0.3 * TIMEOUT
        detector.late_every, detector.late_by = 4, 1.5 * TIMEOUT
        for name, value in SERIAL_OWING[shape].items():
            setattr(detector, name, value)
        code, out, err = run_script(HANDLER_ON_THE_WAITING_PORT, tmp_path, detector.port, TRIES,
                                    TIMEOUT, TAG, timeout=JOIN_BOUND)
    assert code == 0, (code, err[-2000:])
    answers = json.loads(out.splitlines()[-1])
    assert len([n for n, _, _ in answers if n >= 1000]) == TRIES  # every handler ran its command
    assert [(n, data) for n, code, data in answers if code == "OK" and data != n] == []
