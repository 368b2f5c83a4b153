"""The beamformer family: the DevQuarn module (enumerations, forwarded table operations),
the model and band classes, initialisation, identity gates, table loading and temperature
compensation, driven directly over the simulated instrument and through the facade, locally
and through a web host's callback."""

import inspect
import logging
import pickle
import sys

import pytest

from orvcore.ORVCoreService import ORVCoreService
from orvcore.QEXCommService import _TCPConn
from orvcore.QEXPublic import RetCode, RFMode
from orvcore.QEXUtils import RetType, RspType
from orvcore.qexdev import QEXTableManager
from orvcore.qexdev.device import DevInitState, QEXDevType

import beamformer
import cali_tables
from tcp_instrument import Reply, TcpInstrument

BRIO = QEXDevType.DEV_QUARN_BRIO_28A
ALTO = QEXDevType.DEV_QUARN_ALTO_28A
FORWARDED = {
    "_cali_mgt": (QEXTableManager.CalibrationTableManager,
                  ["getFrequencyList", "checkCaliTableLocation", "queryCaliTableVer", "getDR",
                   "getCOMDR", "getELEDR"]),
    "_tessel_mgt": (QEXTableManager.TesselTableManager,
                    ["getTesselList", "getTesselInfo", "setTesselInfo", "deleteTesselInfo",
                     "saveTesselFile"]),
    "_beam_mgt": (QEXTableManager.BeamPatternTableManager,
                  ["getBeamIdStorage", "getBeamPattern", "setBeamPattern"]),
}


def commands(sim):
    return [c.decode().rstrip("\r\n") for c in sim.received]


@pytest.fixture
def sim(files_dir, instrument):
    return instrument(beamformer)


def driver(sim, cls_name="QuarnBrio28A", dev_type=BRIO, module="DevQuarnBrio"):
    link = _TCPConn(sim.host)
    assert link.initConnection()
    cls = getattr(sys.modules[f"orvcore.qexdev.{module}"], cls_name)
    return cls("SN1", sim.host, int(dev_type), link)


# ---- the module ------------------------------------------------------------------------------

def test_enumerations_and_the_table_names_the_module_offers():
    from orvcore.qexdev.DevQuarn import TCField, _ChField, _ICMode
    assert [(m.name, m.value) for m in _ICMode] == [("STANDBY", 0), ("TX", 1), ("RX", 2),
                                                     ("SLEEP", 3)]
    assert [(m.name, m.value) for m in _ChField] == [("DISABLE", 0), ("PHASE", 1), ("GAIN", 2),
                                                      ("COM_STEP", 3)]
    assert [(m.name, m.value) for m in TCField] == [("TXC", 0), ("TXQ", 1), ("RXC", 2),
                                                     ("RXQ", 3)]
    assert str(_ChField.GAIN) == "GAIN" and _ICMode.TX != 1  # not an integer type
    from orvcore.qexdev import DevQuarn
    for name in ("CalibrationTableManager", "TesselField", "BeamType", "POL", "QEXTableDBError"):
        assert getattr(DevQuarn, name) is getattr(QEXTableManager, name)
    with pytest.raises(AttributeError):
        DevQuarn._no_such_name  # noqa: B018


def test_forwarders_carry_the_managers_names_documents_and_parameters():
    from orvcore.qexdev.DevQuarn import Quarn, proxy_methods
    assert [(f, c, names) for f, c, names in proxy_methods] == [
        (f, c, names) for f, (c, names) in FORWARDED.items()]
    for cls, names in FORWARDED.values():
        for name in names:
            forwarded, own = getattr(Quarn, name), getattr(cls, name)
            assert (forwarded.__name__, forwarded.__doc__) == (own.__name__, own.__doc__)
            # The manager's first documentation line is its parameter list.
            params = own.__doc__.split("(", 1)[1].split(") ->")[0]
            expected = ", ".join(p.split(":")[0] + (" = " + p.split(" = ")[1] if " = " in p
                                                     else "") for p in params.split(", "))
            assert str(inspect.signature(forwarded)).replace("=", " = ") == f"({expected})"
    assert str(inspect.signature(Quarn.getTesselList)) == "(self, force_refresh=False, callback=None)"


@pytest.mark.parametrize("name", ["noSuchOperation", "\udcff"])
def test_proxy_method_refuses_an_operation_the_manager_lacks(name):
    from orvcore.qexdev.DevQuarn import _proxy_method
    with pytest.raises(AttributeError) as refused:
        _proxy_method(QEXTableManager.CalibrationTableManager, name, "_cali_mgt")
    assert str(refused.value).endswith(f"has no attribute '{name}'")


@pytest.mark.parametrize("field", ["_cali_mgt", "\udcff"])
def test_a_forwarder_reads_its_manager_field_as_python_reads_it(field):
    from types import SimpleNamespace
    from orvcore.qexdev.DevQuarn import _proxy_method
    forwarder = _proxy_method(QEXTableManager.CalibrationTableManager, "getDR", field)
    manager = SimpleNamespace(getDR=lambda *args, **kwargs: (args, kwargs))
    assert forwarder(SimpleNamespace(**{field: manager}), 1, x=2) == ((1,), {"x": 2})
    with pytest.raises(AttributeError) as refused:
        forwarder(SimpleNamespace())
    assert str(refused.value).endswith(f"has no attribute '{field}'")


def test_model_constructors_take_no_keywords(sim):
    from orvcore.qexdev.DevQuarnAlto import QuarnAlto26A
    link = _TCPConn(sim.host)
    with pytest.raises(TypeError, match="unexpected keyword argument 'connection'"):
        QuarnAlto26A("SN1", sim.host, int(ALTO), connection=link)
    assert sim.received == []


def test_band_classes_through_python(sim):
    tavel = driver(sim, "Tavel28A", QEXDevType.DEV_TAVEL_28A, "DevTavel")
    assert list(tavel._supportDevTypes.items()) == [
        (QEXDevType.DEV_TAVEL_28A, int(QEXDevType.DEV_TAVEL_28A)),
        (QEXDevType.DEV_QUARN_BRIO_28A, int(QEXDevType.DEV_QUARN_BRIO_28A)),
        (QEXDevType.DEV_QUARN_BRIO_28A_VT, int(QEXDevType.DEV_QUARN_BRIO_28A_VT))]
    assert (tavel._freq, tavel._load_beam_table, tavel._TC_config_defalut) == (
        28, False, [[[8, 6, 2, 11]]])
    alto = driver(sim, "QuarnAlto39A", QEXDevType.DEV_QUARN_ALTO_39A, "DevQuarnAlto")
    assert (alto._freq, alto._ic_order, alto._chain_ic_map) == (39, [3, 2, 1, 0], [4])
    assert alto._TC_config_defalut == [[[9, 20, 6, 23]] * 4]


# ---- initialisation, fields and identity ----------------------------------------------------

class QuietLink:
    """A link that is no library link: every text query answers 1.2.11, every setting 0."""

    def sendCmd(self, cmd, rspType=RspType.RSP_NONE, user_delay=0.01):
        return RetType(data=0 if rspType is RspType.RSP_INT else "1.2.11")


def test_a_pickled_driver_keeps_its_fields():
    from orvcore.qexdev.DevQuarnAlto import QuarnAlto28A
    d = QuarnAlto28A("SN1", "addr", int(ALTO), QuietLink())
    assert d._instanceInit(True).RetCode is RetCode.OK
    ui = d._ui_config
    ui["RX"]["GAIN"][0][3] = [1, 2, 3, 4]
    d._ui_config = ui
    again = pickle.loads(pickle.dumps(d))
    assert type(again) is QuarnAlto28A
    for field in ("_ui_config", "_dev_config", "_TC_config", "_supportDevTypes", "_ic_order",
                  "_chain_ic_map", "_freq", "_num_board", "_load_beam_table"):
        assert getattr(again, field) == getattr(d, field), field
    assert again._cali_mgt is None  # managers come back with the next initialisation


def test_fields_read_as_copies_and_assignment_replaces_them(sim):
    d = driver(sim)
    assert d._instanceInit().RetCode is RetCode.OK
    d._dev_config["TX"]["GAIN"][0][0][0] = 9
    assert d._dev_config["TX"]["GAIN"] == [[[0, 0, 0, 0]]]
    ui = d._ui_config
    ui["TX"]["GAIN"][0][0][1] = 3.5
    d._ui_config = ui
    assert d._ui_config["TX"]["GAIN"] == [[[0, 3.5, 0, 0]]]
    assert d._dev_config["TX"]["GAIN"] == [[[0, 0, 0, 0]]] and d._ui_config["RX"]["GAIN"] == [
        [[0, 0, 0, 0]]]
    assert d._TC_config == [[[8, 6, 2, 11]]]
    tc = d._TC_config
    tc[0][0][0] = 1
    d._TC_config = tc
    assert d._TC_config_defalut == [[[8, 6, 2, 11]]]  # the defaults are never the working copy
    assert d._dev_state is DevInitState.ST_INIT_OK


def test_a_second_initialisation_makes_new_managers_and_forwarders_follow_them(sim):
    d = driver(sim)
    with pytest.raises(AttributeError, match="'NoneType' object has no attribute 'getDR'"):
        d.getDR()
    assert d._instanceInit().RetCode is RetCode.OK
    first = d._cali_mgt
    assert d._instanceInit().RetCode is RetCode.OK
    assert d._cali_mgt is not first
    d._cali_mgt._CaliTable = {"DR": {"TX": [1, 15], "RX": [2, 20]}}
    assert d.getDR().RetData == {"TX": [1, 15], "RX": [2, 20]}
    with pytest.raises(AttributeError, match="'NoneType' object has no attribute 'getBeamPattern'"):
        d.getBeamPattern(RFMode.TX, 1)


def test_layout_line_and_identity_gates(sim, caplog):
    caplog.set_level(logging.INFO)
    alto = driver(sim, "QuarnAlto28A", ALTO, "DevQuarnAlto")
    assert alto._getRFLayout() == (4, 1, 4)
    assert "RF layout: 4 * 1 * 4" in [r.getMessage() for r in caplog.records]


@pytest.mark.parametrize("fw, hw, mac", [("1.2.9", "unknown", "unknown"),
                                         ("1.2.10", "unknown", "00:11:22:33:44:55"),
                                         ("1.2.11", "HW-1.0", "00:11:22:33:44:55")])
def test_hardware_and_mac_queries_behind_their_firmware_gates(files_dir, fw, hw, mac):
    with TcpInstrument(beamformer.dialogue(fw=fw)) as sim:
        d = driver(sim)
        assert str(d._fw_ver) == "v" + fw
        assert (d.queryHWVer().RetData, d.queryMAC().RetData) == (hw, mac)
        asked = [c for c in commands(sim) if c in ("QUERY_HW_VERSION", "QUERY_MAC")]
        assert asked == [q for q, v in (("QUERY_HW_VERSION", hw), ("QUERY_MAC", mac))
                         if v != "unknown"]


def test_custom_calibration_refuses_the_guarded_operations(sim):
    d = driver(sim)
    assert d._instanceInit(True).RetCode is RetCode.OK
    assert d._cali_mgt is None and d._tessel_mgt is None
    sent = len(sim.received)
    for call in (lambda: d._loadCalibrationTable(True), lambda: d._loadTesselTable(True),
                 d.getDR, d.getTesselList, lambda: d.getBeamPattern(RFMode.TX, 1),
                 lambda: d.setTesselInfo("K", [5, 5], [-45, 45], [0, 0], [0] * 4, [0] * 4)):
        assert call().RetCode is RetCode.ERROR_METHOD_NOT_SUPPORT
    assert d.getBoardCount().RetData == 1 and d.queryTCEnable().RetCode is RetCode.OK
    assert len(sim.received) == sent + 1


# ---- tables and temperature compensation ------------------------------------------------------

def test_a_loaded_table_sets_user_gains_and_sends_its_tc_steps(sim, files_dir):
    cali_tables.CaliTable(sn="SN1").write(files_dir)
    d = driver(sim)
    assert d._instanceInit().RetCode is RetCode.OK
    before = d._dev_config
    assert d._loadCalibrationTable(True).RetCode is RetCode.OK
    assert d._ui_config["TX"]["GAIN"] == [[[-5.0] * 4]]
    assert d._ui_config["RX"]["GAIN"] == [[[-6.0] * 4]]
    assert d._dev_config == before
    assert commands(sim)[-2:] == ["QUERY_TC_SWITCH", "TC_MODULE_CTRL_ 1,0,8,6,2,11"]
    assert sim.values["tc"][0] == "8,6,2,11"


def test_tc_steps_read_back_are_written_back_in_the_order_read(sim):
    beamformer.prepare(sim.values)
    sim.values["tc"][0] = ",".join(str(n) for n in range(1, 17))
    alto = driver(sim, "QuarnAlto28A", ALTO, "DevQuarnAlto")
    assert alto._instanceInit().RetCode is RetCode.OK
    sim.values["tc_switch"] = 1
    steps = alto.queryTCConfig().RetData
    assert steps[0][3] == [1, 2, 3, 4] and steps[0][0] == [13, 14, 15, 16]
    assert alto._setTCChainConfig(0).RetCode is RetCode.OK
    assert sim.values["last"]["TC_MODULE_CTRL_"] == (
        "TC_MODULE_CTRL_ 4,0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16")
    sim.values["errors"]["TC_MODULE_CTRL_"] = 1
    refused = alto._setTCChainConfig(0)
    assert refused.RetCode is RetCode.ERROR_BF_TC and refused.RetMsg.endswith(":1")


# ---- through the facade -----------------------------------------------------------------------

def test_facade_initialises_the_models_over_the_simulator(sim, files_dir):
    svc = ORVCoreService(working_root=str(files_dir.parent))
    assert svc.initDev("SN1", sim.host, BRIO).RetCode is RetCode.OK
    assert commands(sim) == ["QUERY_FW_VERSION", "INIT 0"]
    assert svc.queryHWVer("SN1").RetData == "HW-1.0"
    assert svc.queryTCEnable("SN1").RetData == 0
    failed = svc.getBeamPattern("SN1", RFMode.TX, 1)
    assert (failed.RetCode, failed.RetMsg) == (RetCode.ERROR, "Exception from calling: getBeamPattern")
    svc.DeInitDev("SN1")

    with TcpInstrument(beamformer.dialogue()) as alto_sim:
        assert svc.initDev("SN2", alto_sim.host, ALTO).RetCode is RetCode.OK
        assert svc.getBoardCount("SN2").RetData == 4
        assert svc.getChannelCount("SN2").RetData == 16
        assert svc.getChannelCount("SN2", inBoard=True).RetData == 4
        svc.DeInitDev("SN2")

    with TcpInstrument(beamformer.dialogue()) as refusing:
        beamformer.prepare(refusing.values)["errors"]["INIT"] = 5
        ret = svc.initDev("SN3", refusing.host, BRIO)
        assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_DEV_NOT_INIT,
                                             "Init failed, dev error code: 5")


@pytest.mark.parametrize("reply", [b"\x01" + bytes(8), b"\x80" + bytes(7), b"ERROR 12\r\n"],
                         ids=["nine bytes", "top bit set", "error text"])
def test_an_init_answer_of_any_size_is_the_instruments_error_code_sent_once(files_dir, reply):
    with TcpInstrument(beamformer.dialogue()) as sim:
        beamformer.prepare(sim.values)
        sim.dialogue["INIT"] = Reply(data=reply)
        svc = ORVCoreService(working_root=str(files_dir.parent))
        ret = svc.initDev("SN1", sim.host, BRIO)
        code = int.from_bytes(reply, "big")
        assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_DEV_NOT_INIT,
                                             f"Init failed, dev error code: {code}")
        assert commands(sim) == ["QUERY_FW_VERSION", "INIT 0"]


class WebHost:
    """A hosting application's callback answering from the beamformer dialogue."""

    def __init__(self):
        self.dialogue = beamformer.dialogue()
        self.values = beamformer.prepare({})
        self.lines = []

    def __call__(self, sn, cmd, rspType):
        line = cmd if isinstance(cmd, str) else cmd[-1]
        self.lines.append(line.rstrip("\r\n"))
        reply = self.dialogue.answer(line.encode(), None, self.values)
        if rspType is RspType.RSP_INT:
            return RetType(data=int.from_bytes(reply.data, "big"))
        return RetType(data=reply.data.decode().strip())


def test_web_mode_answers_from_the_same_dialogue_and_tables_come_from_the_database(
        files_dir, table_db):
    table_db.add_table("SN1", 28, cali_tables.CaliTable(sn="SN1").tree())
    table_db.add_table("SN1", 27.5, cali_tables.CaliTable(sn="SN1", freq=27.5).tree())
    host = WebHost()
    svc = ORVCoreService(web_callback=host, web_client_id="client-1",
                         working_root=str(files_dir.parent))
    svc.scanDevices(callback=lambda mode, interfaces: RetType(data=[f"SN1,web,{int(BRIO)}"]))
    assert svc.initDev("SN1").RetCode is RetCode.OK
    assert host.lines == ["QUERY_FW_VERSION", "INIT 0"]
    assert svc.getFrequencyList("SN1").RetData == [27.5, 28.0]
    assert svc.getBoardCount("SN1").RetData == 1
