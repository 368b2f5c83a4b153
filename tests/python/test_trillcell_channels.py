"""Channel control of the dual-polarisation modules: user gains and phases of both
polarisations to register steps, channel switching and the common gain per IC, driven over
the simulated evaluation board and through the facade."""

import copy
import logging

import pytest

from orvcore.ORVCoreService import ORVCoreService
from orvcore.QEXCommService import _TCPConn
from orvcore.QEXPublic import POLARIZATION, CellRFMode, RetCode
from orvcore.QEXUtils import RetType
from orvcore.qexdev.DevQuarn import _ICMode
from orvcore.qexdev.DevTrillCell import TrillCell, TrillCellEvb
from orvcore.qexdev.device import QEXDevType

from beamformer_support import CHECK_REFUSED, own_check
from trill_support import commands as sent, forget

import trillcell

H, V, DUAL = POLARIZATION.HORIZON, POLARIZATION.VERTICAL, POLARIZATION.DUAL
GAINS = [-3.0, -1.0, 0.0, 2.5, 0.0, 0.0, 0.0, 0.0]
# TX, then per polarisation DISABLE x4, GAIN x4, COM_STEP, PHASE x4 (the kit's offsets).
GAINS_LINE = "CH_MODULE_CTRL 1,0,0,0,0,15,11,9,4,2,32,0,0,32,0,0,0,0,14,14,14,14,0,0,0,32,32"


@pytest.fixture
def sim(files_dir, instrument):
    started = instrument(trillcell)
    started.values["mode"] = 1  # the module is in TX
    return started


def ready(sim, cls=TrillCellEvb, dev_type=QEXDevType.DEV_TRILLCELL_EVB, custom=False):
    link = _TCPConn(sim.host)
    assert link.initConnection()
    driver = cls("TC1", sim.host, int(dev_type), link)
    assert driver._instanceInit(custom).RetCode is RetCode.OK
    forget(sim)
    return driver


@pytest.fixture
def evb(sim):
    return ready(sim)


def with_gains(driver, polar, gains):
    """The driver's TX user gains of one polarisation replaced by `gains`."""
    ui = driver._ui_config
    ui["TX"][polar]["GAIN"][0][0] = gains
    driver._ui_config = ui


# ---- gains and phases to register steps -------------------------------------------------------

def test_gains_and_phases_of_both_polarisations_reach_the_module(sim, evb):
    ui_phases = copy.deepcopy(evb._ui_config["TX"]["HORIZON"]["PHASE"])
    ret = evb.setChannelGainPhase(0, list(GAINS), [0] * 8, DUAL)
    assert ret.RetCode is RetCode.OK, ret
    assert [c for c in sent(sim) if c.startswith("CH_MODULE_CTRL")] == [GAINS_LINE]
    tx = evb._dev_config["TX"]
    assert tx["HORIZON"] == {"DISABLE": [[[0, 0, 0, 0]]], "GAIN": [[[15, 11, 9, 4]]],
                             "COM_STEP": [[2]], "PHASE": [[[32, 0, 0, 32]]]}
    assert tx["VERTICAL"] == {"DISABLE": [[[0, 0, 0, 0]]], "GAIN": [[[14, 14, 14, 14]]],
                              "COM_STEP": [[0]], "PHASE": [[[0, 0, 32, 32]]]}
    assert evb.getOperatingConfig(CellRFMode.TX).RetData == tx
    # The user store keeps degrees: only steps were written.
    assert evb._ui_config["TX"]["HORIZON"]["PHASE"] == ui_phases


class OwnDeviceControl(TrillCellEvb):
    """Refuses every device control, recording how it was asked."""

    def _setDeviceControl(self, mode, beamID=0, refConfigList=None):
        self.asked = getattr(self, "asked", []) + [(mode, beamID, refConfigList)]
        return RetType(RetCode.ERROR_BF_BEAM, "refused by the subclass")


class OwnMode(OwnDeviceControl):
    """Reports RX without asking the module."""

    def getRFMode(self):
        self.mode_asked = getattr(self, "mode_asked", 0) + 1
        return RetType(RetCode.OK, None, CellRFMode.RX)


@pytest.mark.parametrize("cls, ic_mode", [(OwnDeviceControl, _ICMode.TX), (OwnMode, _ICMode.RX)])
@pytest.mark.parametrize("setting", [
    lambda d: d.setChannelGainPhase(0, [0.0] * 8, [0] * 8, DUAL),
    lambda d: d.setIcChannelGain(1, [0.0] * 4, None, H),
    lambda d: d.setBeamAngle(0, 0, 0, DUAL),
], ids=["setChannelGainPhase", "setIcChannelGain", "setBeamAngle"])
def test_the_setters_apply_through_the_subclass_mode_and_device_control(sim, setting, cls,
                                                                        ic_mode):
    driver = ready(sim, cls)  # the module is in TX
    ret = setting(driver)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_BEAM, "refused by the subclass")
    assert driver.asked == [(ic_mode, 0, None)]
    assert not [c for c in sent(sim) if c.startswith("CH_MODULE_CTRL")]


@pytest.mark.parametrize("name, setting, asked, line", [
    ("_checkIcChannelGain", lambda d: d.setIcChannelGain(1, [0.0] * 4, None, H),
     [(CellRFMode.TX, 0, [0.0] * 4, None, H)], "CH_MODULE_CTRL"),
    ("_checkCommonGain", lambda d: d.setIcComGain(H, 1, -2.0), [(CellRFMode.TX, 0, -2.0, H)],
     "COM_CH_IC_CTRL"),
], ids=["_checkIcChannelGain", "_checkCommonGain"])
def test_the_setters_ask_the_subclass_own_checks(sim, name, setting, asked, line):
    def settings_sent():  # the mode query is no setting
        return [c.split(" ")[0] for c in sent(sim) if not c.startswith("QUERY")]

    refusing = ready(sim, own_check(TrillCellEvb, name, refuse=True))
    ret = setting(refusing)
    assert (ret.RetCode, ret.RetMsg) == (CHECK_REFUSED.RetCode, CHECK_REFUSED.RetMsg)
    assert refusing.asked == asked and settings_sent() == []

    handing_on = ready(sim, own_check(TrillCellEvb, name, refuse=False))
    assert setting(handing_on).RetCode is RetCode.OK
    assert handing_on.asked == asked and settings_sent() == [line]


def test_construction_takes_the_mode_from_the_subclass(sim):
    link = _TCPConn(sim.host)
    assert link.initConnection()
    driver = OwnMode("TC1", sim.host, int(QEXDevType.DEV_TRILLCELL_EVB), link)
    assert driver.mode_asked == 1
    assert "QUERY_TDD" not in sent(sim)


@pytest.mark.parametrize("polar, gains, message", [
    ("HORIZON", [-10.0, 0.0, 0.0, 2.5],
     "[DevCtrl] Invalid gain range {-10.0 ~ 2.5} between DR: [-9.5, 5.0]"),
    ("HORIZON", [-3.0, -1.0, 0.0, 4.5],
     "DevCtrl: Invalid gain range {-3.0 ~ 4.5} due to exceed the eleDR: 7.000000"),
    # HORIZON passes first; the refusal of VERTICAL still sends nothing.
    ("VERTICAL", [0.0, 0.0, 0.0, 7.5],
     "[DevCtrl] Invalid gain range {0.0 ~ 7.5} between DR: [-8.0, 7.0]"),
])
def test_a_refused_gain_sends_nothing_and_keeps_the_registers(sim, evb, caplog, polar, gains,
                                                               message):
    with_gains(evb, polar, gains)
    before = evb._dev_config
    with caplog.at_level(logging.ERROR):
        ret = evb._setDeviceControl(_ICMode.TX)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_BEAM, message)
    assert message in caplog.messages
    assert sent(sim) == [] and evb._dev_config == before


@pytest.mark.parametrize("case", ["standby", "no kit", "custom calibration", "no chain",
                                  "beam without list"])
def test_what_cannot_be_converted_is_the_generic_failure(sim, case):
    if case == "no chain":  # the plain module class has no control chain
        driver = ready(sim, TrillCell, QEXDevType.DEV_TRILLCELL)
    else:
        driver = ready(sim, custom=case == "custom calibration")
    if case == "no kit":
        driver._loadTesselTable(False)
    mode, beam = (_ICMode.STANDBY if case == "standby" else _ICMode.TX), 0
    if case == "beam without list":
        beam = 1
    before = driver._dev_config
    ret = driver._setDeviceControl(mode, beam)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_BEAM, "Unknown exception at DevCtrl")
    assert sent(sim) == [] and driver._dev_config == before


def test_a_beam_is_stored_without_touching_the_live_registers_or_the_list(sim, evb):
    beam = evb._ui_config["TX"]
    beam["HORIZON"]["GAIN"][0][0] = [-3.0, -1.0, 0.0, 2.5]
    beam["VERTICAL"]["GAIN"][0][0] = [0.0, 0.0, 0.0, 0.0]
    configs = [beam]
    given, before = copy.deepcopy(configs), evb._dev_config
    ret = evb._setDeviceControl(_ICMode.TX, 3, configs)
    assert ret.RetCode is RetCode.OK, ret
    # Storage index 3 // 2; TDBS: DISABLE, GAIN, COM_STEP per polarisation; FBS: PHASE.
    assert sim.values["beam_store"] == [
        ("BEAM_PATTERN_STORE_TDBS_", "1,0,1,0,0,0,0,15,11,9,4,2,0,0,0,0,14,14,14,14,0"),
        ("BEAM_PATTERN_STORE_FBS_", "1,0,1,32,0,0,32,0,0,32,32"),
    ]
    assert not any(c.startswith("CH_MODULE_CTRL") for c in sent(sim))
    assert configs == given and evb._dev_config == before


def test_a_refused_chain_is_returned_and_leaves_the_registers(sim, evb, caplog):
    sim.values["errors"]["CH_MODULE_CTRL"] = 3
    before = evb._dev_config
    with caplog.at_level(logging.ERROR):
        ret = evb._setDeviceControl(_ICMode.TX)
    assert ret.RetCode is RetCode.ERROR_BF_BEAM
    assert ret.RetMsg.startswith("[TC1] SCPI cmd:CH_MODULE_CTRL  with TX mode return: (")
    assert "SetChainConfig: chain_0 failed" in caplog.messages
    assert evb._dev_config == before


# ---- channel switching -------------------------------------------------------------------------

def test_one_channel_of_one_polarisation_is_switched_in_both_stores(sim, evb, caplog):
    registers = list(sim.values["config"][1])
    vertical = evb._dev_config["TX"]["VERTICAL"]["DISABLE"]
    with caplog.at_level(logging.DEBUG):
        ret = evb.switchChannel(2, True, H)
    assert ret.RetCode is RetCode.OK, ret
    for store in (evb._ui_config, evb._dev_config):
        assert store["TX"]["HORIZON"]["DISABLE"][0][0][1] == 1
    assert evb._dev_config["TX"]["VERTICAL"]["DISABLE"] == vertical
    assert "Set device config['TX']['HORIZON']['DISABLE'][0][0][1] = True" in caplog.messages
    registers[1] = 1  # the line re-sends the stored chain with the flag as 0/1
    assert sent(sim) == ["CH_MODULE_CTRL 1," + ",".join(map(str, registers))]


def test_switching_all_enables_every_flag_of_the_current_mode_only(sim, evb, caplog):
    rx = evb._dev_config["RX"]
    with caplog.at_level(logging.DEBUG):
        assert evb.switchChannel().RetCode is RetCode.OK
    for store in (evb._ui_config, evb._dev_config):
        for pol in ("HORIZON", "VERTICAL"):
            assert store["TX"][pol]["DISABLE"] == [[[0, 0, 0, 0]]]
    assert evb._dev_config["RX"] == rx
    assert "Set all ui/device config['TX']['DISABLE'] = False" in caplog.messages
    assert [r for i, r in enumerate(sim.values["config"][1]) if i % 13 < 4] == [0] * 8


@pytest.mark.parametrize("disable, stored", [(1, 1), ("yes", 1), (True, 1), (0, 0), ("", 0)])
def test_the_flag_is_stored_as_an_integer(sim, evb, disable, stored):
    assert evb.switchChannel(1, disable, V).RetCode is RetCode.OK
    assert evb._dev_config["TX"]["VERTICAL"]["DISABLE"][0][0][0] == stored
    assert sim.values["config"][1][13] == stored


def test_switching_failures(sim, evb):
    sim.values["errors"]["CH_MODULE_CTRL"] = 4
    ret = evb.switchChannel(3, True, DUAL)
    assert ret.RetCode is RetCode.ERROR_BF_BEAM
    assert evb._ui_config["TX"]["VERTICAL"]["DISABLE"][0][0][2] == 1  # kept, not rolled back
    with pytest.raises(ValueError):
        evb.switchChannel(1, True, 9)
    evb._rf_mode = CellRFMode.STANDBY
    with pytest.raises(KeyError):
        evb.switchChannel(1, True)


# ---- common gain per IC ------------------------------------------------------------------------

@pytest.mark.parametrize("mode, polar, board, gain, lines", [
    (1, H, 1, -2.0, ["COM_CH_IC_CTRL 0,1,0,0"]),
    (1, H, 1, -4.0, ["COM_CH_IC_CTRL 0,1,0,4"]),
    (1, 2, 1.9, -2.0, ["COM_CH_IC_CTRL 0,1,1,3"]),  # values, not members; board truncated
    (2, DUAL, 1, 0.0, ["COM_CH_IC_CTRL 0,2,0,5", "COM_CH_IC_CTRL 0,2,1,3"]),
    (2, V, 0, -1.5, ["ALL_COM_CH_CTRL 2,1,6"]),
    (1, DUAL, 0, -2.0, ["ALL_COM_CH_CTRL 1,0,0", "ALL_COM_CH_CTRL 1,1,3"]),
])
def test_common_gain_steps_are_sent_and_mirrored(sim, mode, polar, board, gain, lines):
    sim.values["mode"] = mode
    driver = ready(sim)
    ret = driver.setIcComGain(polar, board, gain)
    assert (ret.RetCode, ret.RetData) == (RetCode.OK, 0)
    assert sent(sim) == lines
    name = "TX" if mode == 1 else "RX"
    assert driver.getOperatingConfig(CellRFMode[name]).RetData == driver._dev_config[name]
    for line in lines:
        ab, step = map(int, line.split(",")[-2:])
        assert driver._dev_config[name][("HORIZON", "VERTICAL")[ab]]["COM_STEP"] == [[step]]


@pytest.mark.parametrize("polar, board, gain, code, message", [
    (H, 1, -3.75, RetCode.ERROR_BF_GAIN, "Board_1: common_gain:-3.8 must be multiples of 0.5 db!"),
    (V, 0, 0.0, RetCode.ERROR_BF_GAIN, "Board_1: common_gain:0.0 not in range([-8.0, -0.5])!"),
    (H, 2, -2.0, RetCode.ERROR_CMD_PARAM, "Invalid board number: 2"),
    (H, -1, -2.0, RetCode.ERROR_CMD_PARAM, "Invalid board number: -1"),
    (0, 1, -2.0, RetCode.ERROR_CMD_PARAM, "0 holds no polarisation path"),
])
def test_a_refused_common_gain_sends_and_stores_nothing(sim, evb, polar, board, gain, code,
                                                        message):
    before = evb._dev_config
    ret = evb.setIcComGain(polar, board, gain)
    assert (ret.RetCode, ret.RetMsg) == (code, message)
    assert sent(sim) == [] and evb._dev_config == before


def test_common_gain_in_standby_and_of_a_board_that_is_no_number(sim):
    sim.values["mode"] = 0
    driver = ready(sim)
    ret = driver.setIcComGain(H, 1, -2.0)
    assert (ret.RetCode, ret.RetMsg) == (
        RetCode.ERROR_CMD, "STANDBY mode not support to assign common gain")
    with pytest.raises(TypeError):
        driver.setIcComGain(H, "1", -2.0)
    assert sent(sim) == []


@pytest.mark.parametrize("word, board", [("COM_CH_IC_CTRL", 1), ("ALL_COM_CH_CTRL", 0)])
def test_a_refused_common_gain_stops_before_vertical(sim, evb, caplog, word, board):
    sim.values["errors"][word] = 7
    before = evb._dev_config
    with caplog.at_level(logging.ERROR):
        ret = evb.setIcComGain(DUAL, board, -4.0)
    message = "[TC1] Set board: %d common gain step: 4 to device and return error: 7" % board
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_CMD, message)
    assert message in caplog.messages
    assert len(sent(sim)) == 1 and evb._dev_config == before


# ---- through the facade --------------------------------------------------------------------------

def test_the_facade_serves_the_channel_operations_with_their_keywords(sim, files_dir):
    svc = ORVCoreService(working_root=str(files_dir.parent))
    try:
        assert svc.initDev("TC9", sim.host, QEXDevType.DEV_TRILLCELL_EVB).RetCode is RetCode.OK
        forget(sim)
        assert svc.setChannelGainPhase("TC9", 0, list(GAINS), [0] * 8).RetCode is RetCode.OK
        assert svc.switchChannel("TC9").RetCode is RetCode.OK
        assert svc.setIcComGain("TC9", polar=H, board=1, common_gain=-4.0).RetCode is RetCode.OK
        assert [c for c in sent(sim) if "CTRL" in c] == [
            GAINS_LINE, GAINS_LINE, "COM_CH_IC_CTRL 0,1,0,4"]
        assert svc.switchChannel("TC9", 1, True, 7).RetCode is RetCode.ERROR
    finally:
        svc.DeInitDev("TC9")
