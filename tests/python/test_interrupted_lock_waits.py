"""A Ctrl-C reaches the main thread while it waits for a link or a device that another thread
holds through a long operation: the wait ends at once, the holder's operation runs on
undisturbed (its answer and records as when it runs alone), and what was waited for serves
both threads afterwards. Fast-beam tables are not held while a host's entry type runs, so
there is no wait to end there."""

import contextlib
import logging
import threading
import time

import pytest

from orvcore.QEXCommService import _TCPConn
from orvcore.QEXPublic import RetCode
from orvcore.QEXUtils import _RspType
from orvcore.qexdev.LobeTableKeeper import LobeTableKeeper

from ctrl_c import interrupted
from quarncora_fixtures import SN
from tcp_instrument import BASE_DIALOGUE, SILENT, Dialogue, TcpInstrument
from test_lobe_table_keeper import Slot

# The link's time-out with a silent peer: the holder's exchange lasts three of them, well past
# the Ctrl-C half a second in.
SILENCE = 0.8


def silent_for(conn):
    """Gives the link the short time-out and closes it: an exchange with a silent peer leaves it
    closed, so the holder's run starts as the one before it did."""
    conn.setConnTimeout(SILENCE)
    conn.closeConnection()


def as_run_after_another(call):
    """`call`'s outcome on a link that a failed run of it left: each run starts waiting for the
    answers the one before it still owes, as the holder's will."""
    call()
    return call()


def answer_and_records(call, caplog):
    """`call`'s answer, with the records the calling thread made meanwhile."""
    me, seen = threading.get_ident(), len(caplog.records)
    ret = call()
    mine = [(r.name, r.levelname, r.getMessage()) for r in caplog.records[seen:] if r.thread == me]
    return (ret.RetCode, ret.RetMsg, ret.RetData), mine


@contextlib.contextmanager
def held_elsewhere(call, holds, release=lambda: None):
    """Runs `call` on a worker thread and yields, once `holds()` tells the worker has taken
    what the main thread is about to wait for, the list the worker's answer goes to; on
    leaving, `release()` lets the worker finish and the worker is joined."""
    outcome = []
    worker = threading.Thread(target=lambda: outcome.append(call()))
    worker.start()
    try:
        deadline = time.monotonic() + 10  # the holder first waits what a failed run owes
        while not holds():
            assert worker.is_alive() and time.monotonic() < deadline, "the worker took nothing"
            time.sleep(0.005)
        yield outcome
    finally:
        release()
        worker.join(30)


def test_a_wait_for_a_link_another_thread_holds(caplog):
    caplog.set_level(logging.DEBUG, logger="Comm")
    with TcpInstrument(Dialogue(BASE_DIALOGUE, {"HUSH": SILENT})) as sim:
        conn = _TCPConn(sim.host)
        assert conn.initConnection()
        silent_for(conn)

        def hush():
            return answer_and_records(lambda: conn.sendCmd("HUSH\r\n", _RspType.RSP_STRING),
                                      caplog)

        alone = as_run_after_another(hush)
        sent = len(sim.received)
        with held_elsewhere(hush, lambda: len(sim.received) > sent) as held:
            assert interrupted(lambda: conn.sendCmd("*IDN?\r\n", _RspType.RSP_STRING)) < 1.0
        assert held == [alone]
        reply = conn.sendCmd("*IDN?\r\n", _RspType.RSP_STRING)
        assert reply.RetCode is RetCode.OK and reply.RetData.startswith("ORV,SIM-TCP")


def test_a_wait_for_a_device_another_thread_drives(svc, sim, caplog):
    caplog.set_level(logging.DEBUG)
    silent_for(svc.getDeviceConnection(SN).RetData)
    sim.silence("GET_LO_FREQ")

    def lo_freq():
        return answer_and_records(lambda: svc.getLoFreq(SN), caplog)

    alone = as_run_after_another(lo_freq)
    asked = sim.lines.count("GET_LO_FREQ")
    with held_elsewhere(lo_freq, lambda: sim.lines.count("GET_LO_FREQ") > asked) as held:
        assert interrupted(lambda: svc.getSysStatus(SN)) < 1.0
    assert held == [alone]
    sim.silence("GET_LO_FREQ", False)
    assert svc.getLoFreq(SN).RetCode is RetCode.OK
    assert svc.getSysStatus(SN).RetCode is RetCode.OK


@pytest.fixture
def gate():
    """An entry type whose update waits inside the keeper until the test opens the gate."""
    entered, opened = threading.Event(), threading.Event()

    class Gated(Slot):
        def update_element(self, level):
            entered.set()
            opened.wait(10)
            super().update_element(level)

    yield Gated, entered, opened
    opened.set()


def test_fast_beam_tables_serve_other_threads_while_a_host_entry_updates(gate):
    kind, entered, opened = gate
    keeper = LobeTableKeeper(8, 4, kind, kind)
    with held_elsewhere(lambda: keeper.setFBSBeamPattern(2, level=3), entered.is_set,
                        release=opened.set) as held:
        assert keeper.getFBSBeamPattern(5).RetCode is RetCode.OK
        assert 5 in keeper._fbs_beam_table
    assert [(r.RetCode, r.RetMsg) for r in held] == [(RetCode.OK, None)]
    assert keeper.getFBSBeamPattern(2).RetData.level == 3
    assert keeper.getFBSBeamPattern(5).RetCode is RetCode.OK
