"""Register-level control of the beamformer through the facade and over the simulated
instrument: RF mode, raw channel settings and switches, the chain command's beam memory, the
board TC setter, and the board class's switched-off operations."""

import pytest

from orvcore.ORVCoreService import ORVCoreService
from orvcore.QEXCommService import _TCPConn
from orvcore.QEXPublic import RetCode, RFMode
from orvcore.qexdev import DevQuarn, DevQuarnBrio, DevTavel
from orvcore.qexdev.device import QEXDevType

import beamformer

BRIO = QEXDevType.DEV_QUARN_BRIO_28A
ALTO = QEXDevType.DEV_QUARN_ALTO_28A
TAVEL = QEXDevType.DEV_TAVEL_28A


def commands(sim):
    return [c.decode().rstrip("\r\n") for c in sim.received]


@pytest.fixture
def sim(instrument):
    return instrument(beamformer)


@pytest.fixture
def svc(files_dir):
    service = ORVCoreService(working_root=str(files_dir.parent))
    yield service
    service.DeInitDev("SN1")


def sent_since(sim, start):
    return commands(sim)[start:]


def test_rf_mode_through_the_facade(sim, svc):
    assert svc.initDev("SN1", sim.host, BRIO).RetCode is RetCode.OK
    assert svc.setRFMode("SN1", RFMode.TX).RetCode is RetCode.OK
    assert sim.values["tdd"] == "1"
    assert svc.getRFMode("SN1").RetData is RFMode.TX

    sim.values["errors"]["TDD"] = 3
    ret = svc.setRFMode("SN1", RFMode.RX)
    assert (ret.RetCode, ret.RetMsg) == (
        RetCode.ERROR_BF_RFMODE, "[SN1] Set RF mode: RX to device and return error: 3")
    assert svc.getRFMode("SN1").RetData is RFMode.TX

    start = len(sim.received)
    for call, message in [((7,), "[Exception] Invalid RF mode: 7"),
                          ((RFMode.RX, [1, 2]), "[Exception] Invalid RF mode: 1"),
                          (("TX",), "[Exception] Invalid RF mode: TX")]:
        ret = svc.setRFMode("SN1", *call)
        assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_RFMODE, message)
    assert sent_since(sim, start) == []


def test_raw_settings_reach_the_live_line(sim, svc):
    assert svc.initDev("SN1", sim.host, ALTO).RetCode is RetCode.OK
    start = len(sim.received)
    assert svc.switchChannel("SN1", 2, True).RetCode is RetCode.ERROR_BF_RFMODE
    assert sent_since(sim, start) == []
    assert svc.setRFMode("SN1", RFMode.TX).RetCode is RetCode.OK

    start = len(sim.received)
    assert svc.switchChannel("SN1", 0, True, 3).RetCode is RetCode.OK
    assert len(sent_since(sim, start)) == 1
    assert svc.getChannelSwitch("SN1", RFMode.TX).RetData == [[1, 1, 1, 1]] * 4
    assert svc.setComGainStep("SN1", 14, 2).RetCode is RetCode.OK
    live = sim.values["live"][0]
    # Line order is the last IC first: board 2's common step ends the third block.
    assert live["mode"] == 1 and live["values"][13 * 3 - 1] == 14

    ret = svc.setChannelGainStep("SN1", 1, "3")
    assert ret.RetCode is RetCode.ERROR
    start = len(sim.received)
    with pytest.raises(TypeError, match="gain_step"):
        DevQuarn.Quarn.setChannelGainStep(svc.getDevice("SN1").RetData, 1, "3")
    assert sent_since(sim, start) == []


def test_channel_switch_read_back_on_one_board(sim, svc):
    assert svc.initDev("SN1", sim.host, BRIO).RetCode is RetCode.OK
    svc.setRFMode("SN1", RFMode.TX)
    assert svc.switchChannel("SN1", 2, True, 1).RetCode is RetCode.OK
    assert svc.getChannelSwitch("SN1", RFMode.TX).RetData == [[0, 1, 0, 0]]
    assert sim.values["live"][0]["values"][:4] == [0, 1, 0, 0]
    assert svc.setChannelPhaseStep("SN1", 0, 10).RetCode is RetCode.OK
    assert sim.values["live"][0]["values"][4:8] == [0, 0, 0, 10]


def test_beam_memory_over_the_simulator(sim):
    link = _TCPConn(sim.host)
    assert link.initConnection()
    d = DevQuarnBrio.QuarnBrio28A("SN1", sim.host, int(BRIO), link)
    assert d._instanceInit(True).RetCode is RetCode.OK
    a = {"DISABLE": [[[0, 0, 0, 0]]], "PHASE": [[[0, 8, 16, 24]]], "GAIN": [[[2, 2, 2, 2]]],
         "COM_STEP": [[7]]}
    b = {"DISABLE": [[[0, 0, 0, 0]]], "PHASE": [[[0, 24, 48, 0]]], "GAIN": [[[3, 3, 3, 3]]],
         "COM_STEP": [[8]]}
    tx = DevQuarn._ICMode.TX
    start = len(sim.received)
    assert d._setChainConfig(tx, 0, 5, [a, b]).RetCode is RetCode.OK
    assert sent_since(sim, start) == [
        "BEAM_PATTERN_STORE_TDBS_ 1,0,2,0,0,0,0,2,2,2,2,7,0,0,0,0,3,3,3,3,8",
        "BEAM_PATTERN_STORE_FBS_ 1,0,2,0,8,16,24,0,24,48,0"]
    assert sim.values["beams"][(1, 0, 2)]["FBS"] == [0, 8, 16, 24, 0, 24, 48, 0]

    start = len(sim.received)
    assert d._setChainConfig(tx, 0, 63, [a]).RetCode is RetCode.OK
    assert [c.split(" ")[0] for c in sent_since(sim, start)] == [
        "BEAM_PATTERN_STORE_TDBS_", "BEAM_PATTERN_STORE_FBS_", "BEAM_PATTERN_STORE_FBS_"]

    sim.values["errors"]["BEAM_PATTERN_STORE_TDBS_"] = 2
    ret = d._setChainConfig(tx, 0, 5, [a])
    assert (ret.RetCode, ret.RetMsg) == (
        RetCode.ERROR_BF_BEAM, "[SN1] SCPI cmd:BEAM_PATTERN_STORE_TDBS_  with TX mode return: (2)")
    sim.values["errors"]["MODULE_CTRL_"] = 1
    assert d._setChainConfig(tx, 0).RetMsg.endswith(" mode return: (1)")


def test_board_tc_setter_through_the_facade(sim, svc):
    assert svc.initDev("SN1", sim.host, TAVEL).RetCode is RetCode.OK
    assert svc.setTCConfig("SN1", [8, 6, 2, 9]).RetCode is RetCode.OK
    assert sim.values["last"]["TC_MODULE_CTRL_"] == "TC_MODULE_CTRL_ 1,0,8,6,2,9"
    start = len(sim.received)
    for config in ([8, 6, 2], [8, 6, 2, 9, 1], [8, 6, 2, 32], [8, 6, 2, 8.5], [8, 6, 2, "8"]):
        ret = svc.setTCConfig("SN1", config)
        assert (ret.RetCode, ret.RetMsg) == (
            RetCode.ERROR_BF_TC, "Wrong TC config list, please follow to [TXC,TXQ,RXC,RXQ]")
    assert svc.setTCConfig("SN1", [1, 1, 1, 1], -1).RetCode is RetCode.ERROR
    assert sent_since(sim, start) == []


def test_switched_off_operations():
    assert DevTavel.TAVEL_DISABLED_METHODS == ()
    assert DevTavel.Tavel39A.get_disabled_methods() == ()
    assert DevTavel.Tavel.is_method_disabled("setTCConfig") is False

    class Parent:
        def ping(self):
            return "real"

    @DevTavel.disable_methods("ping", "pong")
    class Child(Parent):
        pass

    class Grandchild(Child):
        pass

    ret = Child().ping(1, key=2)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_NOT_SUPPORT, "ping is not supported in Child")
    assert (Child.ping.__name__, Child.ping.__qualname__, Child.ping.__doc__) == (
        "ping", "Child.ping", "Not supported in Child")
    assert Grandchild().pong().RetMsg == "pong is not supported in Child"
    assert Parent().ping() == "real"
