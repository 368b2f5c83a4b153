"""Threads sharing a link or the service: every reply reaches the thread that sent its command,
the commands of one operation stay together, scanning never breaks a thread that is using a
driver, and the fast-beam tables and table managers serve one thread while another runs
operations that log, and a keeper is copied while its entries are edited."""

import copy
import threading
from contextlib import contextmanager

import service_fakes as fakes
from beam_support import Checks, Host, manager
from quarncora_fixtures import QuarnCoraSim, driver_on
from service_fixtures import DRIVER_TYPE, lines_result
import orvcore._orvcore as native
from orvcore.ORVCoreService import ORVCoreService
from orvcore.QEXCommService import _TCPConn
from orvcore.QEXPublic import BeamType, RetCode, RFMode
from orvcore.QEXUtils import RspType
from orvcore.qexdev.LobeTableKeeper import QuarnCoraLobeTableKeeper
from orvcore.qexdev.device import QEXDevType
from orvcore.qexdev.modules.lobe_shapes import ThetaPhiAngle

from tcp_instrument import DROP, Dialogue, Reply, TcpInstrument, mirror


def on_threads(count, body):
    """Runs body(index) on `count` threads at once; re-raises the first failure."""
    failures = []

    def run(index):
        try:
            body(index)
        except BaseException as err:  # noqa: B902 - handed to the test's thread
            failures.append(err)

    threads = [threading.Thread(target=run, args=(i,)) for i in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if failures:
        raise failures[0]


@contextmanager
def shared_link(dialogue=None):
    """An instrument answering each command with its own text (its dialogue aside) and one link
    to it, with a long reply time-out."""
    with TcpInstrument(dialogue, default=mirror) as sim:
        link = _TCPConn(sim.host, sim.port)
        assert link.initConnection()
        link.setConnTimeout(5)
        yield sim, link
        link.closeConnection()


def test_each_thread_gets_the_replies_to_its_own_commands():
    wrong = []
    with shared_link() as (_sim, link):
        def send(t):
            for i in range(2000):
                cmd = "T%d-%d" % (t, i)
                ret = link.sendCmd(cmd + "\n", RspType.RSP_STRING)
                if (ret.RetCode, ret.RetData) != (RetCode.OK, "= " + cmd):
                    wrong.append((cmd, ret.RetCode, ret.RetData))

        on_threads(2, send)
    assert wrong == []


def test_a_peer_that_closes_costs_no_thread_a_command():
    # "BYE" closes the connection instead of answering, "LAST" right after answering.
    closing = Dialogue(entries={"BYE": DROP, "LAST": Reply.text("last").dropped_after()})
    outcomes = {"BYE": (RetCode.ERROR_SEND_CMD_TIMEOUT, None), "LAST": (RetCode.OK, "last")}
    wrong = []
    with shared_link(closing) as (sim, link):
        def send(t):
            for i in range(30):
                cmd = "T%d-%d" % (t, i)
                if i % 10 == 9:
                    cmd = "BYE" if t % 2 else "LAST"
                ret = link.sendCmd(cmd + "\n", RspType.RSP_STRING)
                if (ret.RetCode, ret.RetData) != outcomes.get(cmd, (RetCode.OK, "= " + cmd)):
                    wrong.append((cmd, ret.RetCode, ret.RetData))

        on_threads(3, send)
        received = sim.received
    assert wrong == []
    # Every other command reached the instrument, once.
    echoed = sorted(c for c in received if c.startswith(b"T"))
    assert echoed == sorted(b"T%d-%d\n" % (t, i) for t in range(3) for i in range(30)
                            if i % 10 != 9)


def test_commands_of_two_operations_on_one_device_never_interleave(clock, tmp_path,
                                                                   monkeypatch):
    """A native operation that runs none of the application's code keeps its device: the
    reference source's two queries reach the instrument together, whatever other threads
    ask of it meanwhile. (A Python method sending two commands is two operations, as it is in
    plain Python: another thread's may come between them.)"""
    monkeypatch.chdir(tmp_path)
    with QuarnCoraSim() as sim:
        svc = ORVCoreService()
        assert svc.initDev("Q", sim.host, QEXDevType.DEV_QUARNCORA).RetCode is RetCode.OK
        sim.clear()
        calls = [lambda: svc.getRefSource("Q"), lambda: svc.getRefSource("Q"),
                 lambda: svc.getSysStatus("Q")]
        on_threads(3, lambda t: [calls[t]().RetCode for _ in range(150)])
        words = [w for w in sim.lines if w != "GET_SYS_STATUS"]
    assert len(words) == 600
    assert words[0::2] == ["GET_REF_CONFIG"] * 300 and words[1::2] == ["GET_REF_STATUS"] * 300
    assert sim.lines.count("GET_SYS_STATUS") == 150


def test_scanning_while_another_thread_uses_the_device(env):
    svc = ORVCoreService()
    scan = lambda mode, interface: lines_result("S1,10.0.0.2,8")  # noqa: E731
    svc.scanDevices(callback=scan)
    answers = set()

    def work(t):
        for _ in range(300):
            if t == 0:
                svc.scanDevices(callback=scan)  # tears the driver down each time
            else:
                svc.initDev("S1")
                answers.add(svc.getTemperature("S1").RetCode)
                svc.getDeviceConnection("S1")

    on_threads(2, work)
    # The driver was there (OK) or torn down by the scan in between (no such SN).
    assert answers <= {RetCode.OK, RetCode.ERROR_GET_SN}
    assert RetCode.OK in answers


def test_tables_serve_one_thread_while_another_runs_operations_that_log(clock):
    """The operations hold their driver's lock and take the GIL back for every log line; the
    keeper and the beam table manager are waited for without the GIL, and hold their locks
    while they call back into Python."""
    with QuarnCoraSim(fw_version="1.0.0.2") as sim:
        qc, link = driver_on(sim)
        keeper = qc.beam_pattern_mgr
        checks = Checks()
        beams = manager(checks, web=True)
        host = Host()
        refused = []

        def work(t):
            for i in range(200):
                if t == 0:  # refused behind the gate, with an error line logged
                    ret = qc.setFastBeamPatternThetaPhi(i % 512, 1.0, 0, 0)
                    refused.append(ret.RetCode)
                    continue
                keeper.setFBSBeamPattern(i % 512, freq=27000000.0,
                                         theta_phi_deg=ThetaPhiAngle(i % 40, 0))
                entry = keeper.getFBSBeamPattern(i % 512).RetData
                assert entry.theta_phi_deg == ThetaPhiAngle(i % 40, 0)
                if i % 50 == 0:
                    keeper._initialize_beam_table([RFMode.RX])  # logs once rebuilt
                beams._load(28, callback=host)  # a Python callback under the manager's lock
                beams.getBeamPattern(RFMode.TX, 1)  # "BeamTable is not ready", logged
                beams.setBeamPattern(RFMode.TX, 2, BeamType.BEAM,
                                     {"db": -6, "theta": i % 30, "phi": 0}, save=False)

        try:
            on_threads(2, work)
        finally:
            link.closeConnection()
    assert set(refused) == {RetCode.ERROR_BF_BEAM}
    assert len(host.calls) == 200
    assert keeper.getFBSBeamPattern(199).RetData.freq == 27000000.0


def test_a_keeper_copied_while_threads_edit_its_entries():
    """A shallow copy shares the entries; they stay guarded by the keeper that first took them
    in, whatever edits are running while the copy is made."""
    keeper = QuarnCoraLobeTableKeeper()
    entries = [keeper._fbs_beam_table[i] for i in range(4)]
    settings = [(27e6, ThetaPhiAngle(10, 20)), (28e6, ThetaPhiAngle(5, 40))]
    copies, copied = [], threading.Event()

    def work(t):
        if t == 4:
            copies.extend(copy.copy(keeper) for _ in range(40))
            copied.set()
            return
        for n in range(200_000):  # until the copies are made, and an even number of edits
            if copied.is_set() and n % 2 == 0:
                return
            entries[t].freq, entries[t].theta_phi_deg = settings[n % 2]

    on_threads(5, work)
    assert all(c._fbs_beam_table[i] is entries[i] for c in copies for i in range(4))
    for entry in entries:
        assert (entry.freq, tuple(entry.theta_phi_deg)) in [(f, tuple(a)) for f, a in settings]
    assert copies[-1].setFBSBeamPattern(2, freq=26.5e6).RetCode is RetCode.OK
    assert keeper.getFBSBeamPattern(2).RetData.freq == 26.5e6
