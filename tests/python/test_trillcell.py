"""The dual-polarisation modules (orvcore.qexdev.DevTrillCell): construction of the four
classes, initialisation, RF mode read from the module, register and status read-back and the
synthesis setting, driven directly over the simulated module and through the facade."""

import logging

import pytest

from orvcore.ORVCoreService import ORVCoreService
from orvcore.QEXCommService import _TCPConn
from orvcore.QEXPublic import POLAR_SYNTHESIS, POLARIZATION, CellRFMode, RetCode
from orvcore.QEXUtils import RetType, RspType
from orvcore.qexdev.DevQuarn import Quarn, _ICMode
from orvcore.qexdev.DevTrillCell import (Slots, TrillCell, TrillCellEvb, TrillCellMarl,
                                         TrillCellOrbit, _OPType, _STAT)
from orvcore.qexdev.device import DevInitState, QEXDevType

from trill_support import commands, forget

import trillcell
from tcp_instrument import Reply, TcpInstrument

EVB = QEXDevType.DEV_TRILLCELL_EVB
CLASSES = {
    TrillCell: QEXDevType.DEV_TRILLCELL,
    TrillCellEvb: EVB,
    TrillCellOrbit: QEXDevType.DEV_TRILLCELL_ORBIT,
    TrillCellMarl: QEXDevType.DEV_TRILLCELL_MARL,
}
TX_REGISTERS = trillcell.DEFAULT_CONFIG[1]



class RecordingLink(_TCPConn):
    """The TCP link, recording the time-outs it is given."""

    def __init__(self, host):
        super().__init__(host)
        self.timeouts = []

    def setConnTimeout(self, timeout):
        self.timeouts.append(timeout)
        super().setConnTimeout(timeout)


@pytest.fixture
def sim(files_dir, instrument):
    return instrument(trillcell)


def build(sim, cls=TrillCellEvb):
    link = RecordingLink(sim.host)
    assert link.initConnection()
    link.timeouts.clear()
    edition = next(c for c in cls.__mro__ if c in CLASSES)  # a test's subclass: its edition's
    return cls("TC1", sim.host, int(CLASSES[edition]), link)


@pytest.fixture
def evb(sim):
    driver = build(sim)
    assert driver._instanceInit().RetCode is RetCode.OK
    forget(sim)
    return driver


# ---- the module ------------------------------------------------------------------------------

def test_enumerations_and_class_tree():
    assert [(m.name, m.value) for m in _STAT] == [
        ("PRODUCT_ID", 0), ("PRODUCT_VER", 1), ("PDET", 2), ("TEMPERATURE", 3), ("POWER", 4)]
    assert str(_STAT.TEMPERATURE) == "temperature"
    assert [(m.name, m.value) for m in _OPType] == [
        ("TX_HORIZON", 0), ("TX_VERTICAL", 1), ("RX_HORIZON", 2), ("RX_VERTICAL", 3)]
    assert (Slots.NO_SET.value, Slots.ALL.value) == (0, 15)
    assert Slots.ALL == Slots.SLOT_1 | Slots.SLOT_2 | Slots.SLOT_3 | Slots.SLOT_4
    assert issubclass(TrillCell, Quarn)
    for cls in (TrillCellEvb, TrillCellOrbit, TrillCellMarl):
        assert cls.__bases__ == (TrillCell,)


# ---- construction ----------------------------------------------------------------------------

@pytest.mark.parametrize("cls, timeouts", [
    (TrillCell, []), (TrillCellEvb, []), (TrillCellOrbit, [10]), (TrillCellMarl, [20])])
def test_construction_asks_firmware_then_mode_and_sets_the_editions_fields(sim, cls, timeouts):
    sim.values["mode"] = 2
    if cls is TrillCellMarl:  # one mode per slot, asked for all four
        sim.values["tdd_reply"] = "2,1,1,1"
    driver = build(sim, cls)
    query = "QUERY_TDD 15" if cls is TrillCellMarl else "QUERY_TDD"
    assert commands(sim) == ["QUERY_FW_VERSION", query]
    assert driver.connection.timeouts == timeouts
    assert driver._rf_mode is CellRFMode.RX
    assert (driver._num_channel_per_row, driver._num_polarization) == (2, 2)
    assert driver._supportDevTypes == {CLASSES[cls]: int(CLASSES[cls])}
    assert driver._load_beam_table is False
    assert driver._getPolarSynthesis().RetData == 0
    expected = {
        TrillCell: ([], 28, True, []),
        TrillCellEvb: ([1], 28, True, [[[[8, 6, 2, 11], [8, 6, 2, 11]]]]),
        TrillCellOrbit: ([1], 29.5, False, []),
        TrillCellMarl: ([1], 28, False, []),
    }[cls]
    assert (driver._chain_ic_map, driver._freq, driver._pre_load_table,
            driver._TC_config_defalut) == expected


def test_the_slot_module_starts_with_empty_slot_state(sim):
    sim.values["tdd_reply"] = "0,0,0,0"
    marl = build(sim, TrillCellMarl)
    assert marl._supported_freq == [26.5, 28, 29.5]
    assert marl._TrillCellMarl__init_list == [] and marl._rf_mode_list == []
    assert marl._cali_tbl == {"theta_max": 60}
    assert marl._cali_tbl_L2 == {"TX": {"HORIZON": [], "VERTICAL": []},
                                 "RX": {"HORIZON": [], "VERTICAL": []}}


@pytest.mark.parametrize("cls", list(CLASSES))
def test_a_keyword_argument_is_refused_before_anything_is_sent(sim, cls):
    link = _TCPConn(sim.host)
    with pytest.raises(TypeError):
        cls("TC1", sim.host, int(CLASSES[cls]), connection=link)
    assert commands(sim) == []


def test_a_refused_mode_query_builds_only_the_slot_module(sim):
    sim.refuse("QUERY_TDD")
    for cls in (TrillCell, TrillCellEvb, TrillCellOrbit):
        with pytest.raises(RuntimeError, match="ERROR_SEND_CMD"):
            build(sim, cls)
    assert build(sim, TrillCellMarl)._rf_mode is CellRFMode.STANDBY


# ---- initialisation --------------------------------------------------------------------------

def test_initialisation_mirrors_the_registers_and_selects_the_built_in_kit(sim):
    driver = build(sim)
    forget(sim)
    assert driver._instanceInit(False).RetCode is RetCode.OK
    assert commands(sim) == ["INIT 0", "QUERY_TC_SWITCH", "QUERY_MODULE_CH_CONFIG 1",
                             "QUERY_MODULE_CH_CONFIG 2"]
    horizon = driver._dev_config["RX"]["HORIZON"]
    rx = trillcell.DEFAULT_CONFIG[2]
    assert horizon == {"DISABLE": [[rx[0:4]]], "PHASE": [[rx[9:13]]], "GAIN": [[rx[4:8]]],
                       "COM_STEP": [[rx[8]]]}
    assert driver._dev_config["TX"]["VERTICAL"]["PHASE"] == [[TX_REGISTERS[22:26]]]
    kit = driver.getTesselInfo()
    assert driver._tessel_mgt._tessel_name == "Trill2x2"
    assert (kit.RetData["STEERING_H"], kit.RetData["STEERING_V"]) == ([-60, 60], [60, 60])


def test_custom_calibration_loads_no_kit_but_still_reads_the_registers(sim):
    driver = build(sim)
    forget(sim)
    assert driver._instanceInit("yes").RetCode is RetCode.OK
    assert driver._is_custom_calibration is True
    assert driver._tessel_mgt is None
    assert commands(sim) == ["INIT 0", "QUERY_MODULE_CH_CONFIG 1", "QUERY_MODULE_CH_CONFIG 2"]


@pytest.mark.parametrize("loader, stage", [
    ("_loadCalibrationTable", DevInitState.ST_CALI_TABLE),
    ("_loadTesselTable", DevInitState.ST_TESSEL_TABLE),
])
def test_a_subclass_loader_is_the_one_initialisation_runs(sim, loader, stage):
    def refuse(self, flag=False):
        self.loaded.append(flag)
        return RetType(RetCode.ERROR_BF_CALI_PATH, "refused by " + loader)

    driver = build(sim, type("OwnLoader", (TrillCellEvb,), {loader: refuse, "loaded": []}))
    ret = driver._instanceInit()
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_CALI_PATH, "refused by " + loader)
    assert driver.loaded == [True]  # the edition's pre-load flag
    assert driver._dev_state is stage
    assert driver._tessel_mgt is None  # no kit was registered


class OwnRegisterReads(TrillCellEvb):
    """Answers the register reads of its initialisation itself."""

    def getOperatingConfig(self, mode):
        self.read = getattr(self, "read", []) + [mode]
        return RetType(RetCode.ERROR, "not judged")


def test_initialisation_reads_the_registers_through_the_subclass(sim):
    driver = build(sim, OwnRegisterReads)
    forget(sim)
    assert driver._instanceInit().RetCode is RetCode.OK
    assert driver.read == [CellRFMode.TX, CellRFMode.RX]
    assert commands(sim) == ["INIT 0", "QUERY_TC_SWITCH"]


def test_facade_initialises_an_evb_by_address(sim, files_dir):
    svc = ORVCoreService(working_root=str(files_dir.parent))
    assert svc.initDev("TC1", sim.host, EVB).RetCode is RetCode.OK
    assert commands(sim)[:2] == ["QUERY_FW_VERSION", "QUERY_TDD"]
    config = svc.getOperatingConfig("TC1", CellRFMode.TX)
    assert config.RetData["HORIZON"]["GAIN"] == [[TX_REGISTERS[4:8]]]
    config.RetData["HORIZON"]["GAIN"][0][0][0] = 99  # a copy: the driver keeps its own
    assert svc.getOperatingConfig("TC1", CellRFMode.TX).RetData["HORIZON"]["GAIN"][0][0][0] == 3
    assert svc.getOperatingStatus("TC1").RetData["temperature"] == 80.84
    svc.DeInitDev("TC1")

    with TcpInstrument(trillcell.dialogue()) as silent_mode:
        silent_mode.refuse("QUERY_TDD")
        ret = svc.initDev("TC2", silent_mode.host, EVB)
        assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_INIT_OBJECT, "Dev init exception")


# ---- register read-back ----------------------------------------------------------------------

@pytest.mark.parametrize("count", [13, 25, 27])
def test_a_reply_of_the_wrong_length_stores_nothing(sim, evb, count):
    before = evb._dev_config
    sim.values["config"][1] = [1] * count
    ret = evb.getOperatingConfig(CellRFMode.TX)
    assert (ret.RetCode, ret.RetMsg) == (
        RetCode.ERROR_SEND_CMD, "Response length not match, please check network transmission")
    assert evb._dev_config == before


def test_read_back_uses_the_first_group_and_takes_the_mode_by_value(sim, evb):
    sim.values["config"][1] = TX_REGISTERS + [99] * 26
    ret = evb.getOperatingConfig(0)  # CellRFMode.TX is 0
    assert commands(sim) == ["QUERY_MODULE_CH_CONFIG 1"]
    assert ret.RetData == evb._dev_config["TX"]
    assert ret.RetData["HORIZON"]["COM_STEP"] == [[TX_REGISTERS[8]]]


def test_read_back_of_standby_sends_nothing(sim, evb, caplog):
    ret = evb.getOperatingConfig(CellRFMode.STANDBY)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_RFMODE,
                                         "STANDBY not support get config, only TX/RX")
    assert "STANDBY not support get config, only TX/RX" in caplog.text
    with pytest.raises(ValueError):
        evb.getOperatingConfig(5)
    assert commands(sim) == []


# ---- RF mode ---------------------------------------------------------------------------------

@pytest.mark.parametrize("reply, mode", [("1,tx", CellRFMode.TX), ("x,Rx", CellRFMode.RX),
                                         ("0,STANDBY", CellRFMode.STANDBY)])
def test_the_mode_is_decided_by_the_last_field(sim, evb, reply, mode):
    sim.values["tdd_reply"] = reply
    assert evb.getRFMode().RetData is mode
    assert evb._rf_mode is mode


def test_mode_conversion_and_slot_selection(sim, evb):
    assert evb._getICRFMode(CellRFMode.TX) is _ICMode.TX
    assert commands(sim) == []
    sim.values["mode"] = 2
    assert evb._getICRFMode(slot_bit=5) is _ICMode.RX
    assert evb._getICRFMode(slot_bit="12") is _ICMode.RX
    assert commands(sim) == ["QUERY_TDD 5", "QUERY_TDD 12"]
    with pytest.raises(TypeError):
        evb._getICRFMode(slot_bit="5,INIT 0")
    assert len(commands(sim)) == 2


def test_mode_query_failures(sim, evb, files_dir):
    evb._rf_mode = CellRFMode.TX
    sim.refuse("QUERY_TDD")
    failed = evb._getICRFMode()
    assert isinstance(failed, RetType) and failed.RetCode is RetCode.ERROR_SEND_CMD
    assert evb.getRFMode().RetCode is RetCode.ERROR_SEND_CMD
    assert evb._rf_mode is CellRFMode.TX
    sim.refuse("QUERY_TDD", False)
    sim.values["tdd_reply"] = "3,sleep"
    with pytest.raises(KeyError, match="SLEEP"):
        evb.getRFMode()


class OwnICMode(TrillCellEvb):
    """Answers `answer` for the IC mode without asking the module, recording its arguments."""

    answer = _ICMode.RX

    def _getICRFMode(self, *args):
        self.asked = getattr(self, "asked", []) + [args]
        return self.answer


@pytest.mark.parametrize("operation, asked, shown", [
    (lambda d: d.getRFMode(), (), lambda ret, sent: ret.RetData is CellRFMode.RX and not sent),
    (lambda d: d.getOperatingConfig(CellRFMode.TX), (CellRFMode.TX,),
     lambda ret, sent: sent == ["QUERY_MODULE_CH_CONFIG 2"]),
    (lambda d: d.switchChannel(1, True, POLARIZATION.HORIZON), (CellRFMode.RX,),
     lambda ret, sent: sent[0].startswith("CH_MODULE_CTRL 2,")),
], ids=["getRFMode", "getOperatingConfig", "switchChannel"])
def test_the_ic_mode_is_the_subclass_answer(sim, operation, asked, shown):
    driver = build(sim, OwnICMode)  # the module is in TX; the subclass answers RX
    assert driver._instanceInit().RetCode is RetCode.OK
    forget(sim)
    driver.asked = []
    ret = operation(driver)
    assert ret.RetCode is RetCode.OK, ret
    assert driver.asked == [asked] and shown(ret, commands(sim))

    driver.asked = []
    driver.answer = RetType(RetCode.ERROR_SEND_CMD, "no mode from the subclass")
    forget(sim)
    failed = operation(driver)
    assert (failed.RetCode, failed.RetMsg) == (RetCode.ERROR_SEND_CMD, "no mode from the subclass")
    assert driver.asked == [asked] and commands(sim) == []


def test_polarisation_index_of_each_path(evb):
    assert (evb._getABValue(POLARIZATION.HORIZON), evb._getABValue(POLARIZATION.VERTICAL)) == (0, 1)


# ---- status ----------------------------------------------------------------------------------

def test_status_of_the_documented_sample(evb):
    assert evb.getOperatingStatus().RetData == {
        "pdet": {"horizon": [2, 4, 4, 3], "vertical": [2, 3, 3, 4]},
        "temperature": 80.84,
        "power": {"vddPa": {"V": 1784, "I": 8, "P": 14},
                  "vdd1v8": {"V": 1800, "I": 398, "P": 716}}}


@pytest.mark.parametrize("raw, celsius", [(0, 148.0), (100, 56.0), (160, 0.8), (161, -0.12),
                                          (200, -36.0)])
def test_status_temperature_scale(sim, evb, raw, celsius):
    sim.values["stat"] = ",".join(["1"] * 8 + [str(raw), "7"] + ["1"] * 6)
    assert evb.getOperatingStatus().RetData["temperature"] == celsius


def test_status_fields_past_64_bits_are_kept_whole(sim, evb):
    big = [10**20 - 1, -2**63 - 1, 2**64]
    sim.values["stat"] = ",".join(["1"] * 3 + [str(big[0])] + ["1"] * 4 + [str(2**64), "7"]
                                  + ["1", str(big[1]), "1", "1", "1", str(big[2])])
    status = evb.getOperatingStatus().RetData
    assert status["pdet"]["horizon"][3] == big[0]
    assert status["power"] == {"vddPa": {"V": 1, "I": big[1], "P": 1},
                               "vdd1v8": {"V": 1, "I": 1, "P": big[2]}}
    assert status["temperature"] == round(-0.92 * 2**64 + 148, 2)


@pytest.mark.parametrize("count", [15, 17])
def test_status_of_the_wrong_length(sim, evb, count):
    sim.values["stat"] = ",".join(["1"] * count)
    ret = evb.getOperatingStatus()
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_STATE,
                                         "FW returns the wrong numbers of operating status")


# ---- synthesis -------------------------------------------------------------------------------

@pytest.mark.parametrize("given, stored, name", [
    (-90, 270, POLAR_SYNTHESIS.LEFT_HAND_CIRCULAR), (720, 0, POLAR_SYNTHESIS.FORWARD),
    (-0.5, 359.5, "Unknown"), (45, 45, "Unknown")])
def test_synthesis_setting(sim, evb, caplog, given, stored, name):
    caplog.set_level(logging.INFO)
    assert evb._setPolarSynthesis(given).RetCode is RetCode.OK
    assert evb._getPolarSynthesis().RetData == stored
    assert type(evb._getPolarSynthesis().RetData) is type(given)
    assert evb._getPolarSynthesisName().RetData == name
    assert caplog.records[-1].getMessage().startswith(
        "Set polarization synthesis to %03d" % stored)
    assert commands(sim) == []


def test_uniform_gain_and_phase_changes_nothing(sim, evb):
    before = (evb._dev_config, evb._ui_config)
    assert evb.setAllGainPhase(POLARIZATION.HORIZON, 3.5, 10.0, 45.0).RetCode is RetCode.OK
    assert (evb._dev_config, evb._ui_config) == before
    assert commands(sim) == []
    with pytest.raises(ValueError):
        evb.setAllGainPhase(8)


def test_the_module_table_sits_beside_the_beamformers(evb):
    table = evb._cmd_list
    assert table["_queryTCConfig"] == ("QUERY_TC_CONFIG", RspType.RSP_STRING)
    assert table["_queryTCEnable"] == ("QUERY_TC_SWITCH", RspType.RSP_INT)
    assert table["queryTCEnable"] == ("QUERY_TC_SWITCH", RspType.RSP_STRING)
