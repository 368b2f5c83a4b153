"""The dual-polarisation editions: the 29.5 GHz module (TrillCellOrbit) over its simulated
module, and the slot module (TrillCellMarl) over tests/sim/slot_module.py, directly and
through the facade."""

import logging

import pytest

from orvcore.ORVCoreService import ORVCoreService
from orvcore.QEXCommService import _TCPConn
from orvcore.QEXPublic import POLARIZATION, UD_PLO, UD_REF, CellRFMode, RetCode
from orvcore.QEXUtils import RetType
from orvcore.qexdev.DevTrillCell import TrillCellMarl, TrillCellOrbit
from orvcore.qexdev.device import QEXDevType

from trill_support import commands, forget

import slot_module
import trillcell

ORBIT = QEXDevType.DEV_TRILLCELL_ORBIT
MARL = QEXDevType.DEV_TRILLCELL_MARL
H, V, DUAL = POLARIZATION.HORIZON, POLARIZATION.VERTICAL, POLARIZATION.DUAL



def build(sim, cls, dev_type):
    link = _TCPConn(sim.host)
    assert link.initConnection()
    driver = cls("TC9", sim.host, int(dev_type), link)
    forget(sim)
    return driver


@pytest.fixture
def orbit_sim(files_dir, instrument):
    return instrument(trillcell, trillcell.orbit_dialogue())


@pytest.fixture
def orbit(orbit_sim):
    return build(orbit_sim, TrillCellOrbit, ORBIT)


@pytest.fixture
def slot_sim(files_dir, instrument):
    return instrument(slot_module)


@pytest.fixture
def marl(slot_sim):
    return build(slot_sim, TrillCellMarl, MARL)


# ---- 29.5 GHz module -------------------------------------------------------------------------

@pytest.mark.parametrize("mode, kwargs, line", [
    (1, dict(gain_db=10, theta=30, phi=-90, polar=H), "SETBEAM 10,30,90,0"),
    (1, dict(gain_db=10, theta=30, phi=200, polar=V), "SETBEAM 10,30,20,1"),
    (2, dict(gain_db=1.5, theta=0, phi=45.5, polar=V.value), "SETBEAM 1.5,0,225.5,3"),
])
def test_beam_command_lines(orbit_sim, orbit, mode, kwargs, line):
    orbit_sim.values["mode"] = mode
    assert orbit.setBeamAngle(**kwargs).RetCode is RetCode.OK
    assert commands(orbit_sim) == ["QUERY_TDD", line]


def test_beam_refusals(orbit_sim, orbit):
    ret = orbit.setBeamAngle(10, 30, 0)  # the default polarisation is DUAL
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_BEAM, "Not allow dual setting")
    with pytest.raises(TypeError, match="theta"):
        orbit.setBeamAngle(10, "30", 0, H)
    with pytest.raises(ValueError):
        orbit.setBeamAngle(float("nan"), 30, 0, H)
    assert commands(orbit_sim) == []
    ret = orbit.setBeamAngle(10, 30, 0, H)  # the module is in STANDBY
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_RFMODE,
                                         "Invalid RFMode for setBeam: STANDBY")
    orbit_sim.values["mode"] = 1
    orbit_sim.values["errors"]["SETBEAM"] = 3
    assert orbit.setBeamAngle(10, 30, 0, H).RetMsg == (
        "[TC9] Set Beam: TX to device and return error: 3")
    assert commands(orbit_sim) == ["QUERY_TDD", "QUERY_TDD", "SETBEAM 10,30,180,0"]


def test_lo_frequency(orbit_sim, orbit):
    assert orbit.setLOFreq(24000000.7).RetCode is RetCode.OK
    assert orbit_sim.values["last"]["PLO_FREQ_CTRL"] == "24000000"
    orbit_sim.values["errors"]["PLO_FREQ_CTRL"] = 1
    ret = orbit.setLOFreq(freq=24000000.7)
    assert (ret.RetCode, ret.RetMsg) == (
        RetCode.ERROR_UD_FREQ, "[TC9] Set LO: 24000000 to device and return error: 1")
    with pytest.raises(TypeError, match="freq"):
        orbit.setLOFreq("24000000")
    assert len(commands(orbit_sim)) == 2


def test_power_groups_and_channel_switch(orbit_sim, orbit):
    for group in (0, 17):
        ret = orbit.setPwrIC(group)
        assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_CMD_PARAM,
                                             "Invalid pwr_ic number, please in range of 1 ~ 16")
    assert commands(orbit_sim) == []
    assert orbit.setPwrIC(16, True).RetCode is RetCode.OK
    orbit._rf_mode = CellRFMode.RX
    assert orbit.switchChannel(3, True, H).RetCode is RetCode.OK
    assert orbit.switchChannel(disable=True).RetCode is RetCode.OK
    assert commands(orbit_sim) == ["TEST_PWRIC_ALL 16,1", "SWITCH_TR_POLAR_CHS 2,0,1",
                                   "SWITCH_TR_POLAR_CHS 2,2,1"]
    with pytest.raises(ValueError):
        orbit.switchChannel(polar=9)


def test_relay_is_the_fast_parallel_mode(orbit_sim, orbit):
    orbit_sim.values["relay"] = True
    assert orbit.setFastParallelMode(True).RetCode is RetCode.OK
    assert commands(orbit_sim) == ["QUERY_TR_Rel_STatus?"]
    orbit_sim.values["relay"] = False
    assert orbit.setFastParallelMode(toEnable=True).RetCode is RetCode.OK
    assert commands(orbit_sim)[1:] == ["QUERY_TR_Rel_STatus?", "Rel_TR 1"]
    assert orbit.getFastParallelMode().RetData is True


def test_orbit_initialisation_sends_only_init(orbit_sim, orbit):
    assert orbit._instanceInit().RetCode is RetCode.OK
    assert commands(orbit_sim) == ["INIT 0"]
    ret = orbit.getOperatingConfig(CellRFMode.TX)
    assert ret.RetCode is RetCode.OK and ret.RetData is None


# ---- slot module ------------------------------------------------------------------------------

@pytest.mark.parametrize("slots, mask", [
    ([1, 2, 3, 4], 15), ([1, 3], 5), (["2", "4"], 10), ([], 0), ([0, 5, 9], 0), ([2, 7], 2),
    ([1, 1], 1)])
def test_slot_masks(marl, slots, mask):
    assert marl._convertDictToList(slots) == mask


@pytest.mark.parametrize("fitted, init_status, standby", [
    ({1, 2, 3, 4}, [1, 2, 3, 4], "TDD 0,0,15"),
    ({2, 4}, [2, 4], "TDD 0,0,10"),
])
def test_facade_initialises_the_fitted_slots(slot_sim, files_dir, caplog,
                                             fitted, init_status, standby):
    slot_sim.values["fitted"] = fitted
    svc = ORVCoreService(working_root=str(files_dir.parent))
    with caplog.at_level(logging.WARNING):
        assert svc.initDev("TM1", slot_sim.host, MARL).RetCode is RetCode.OK
    assert commands(slot_sim) == ["QUERY_FW_VERSION", "QUERY_TDD 15", "INIT 15", standby]
    assert svc.getInitStatus("TM1").RetData == init_status
    warned = "Assign slots: [1, 2, 3, 4], but only init slots: [2, 4]"
    assert (warned in caplog.text) == (fitted != {1, 2, 3, 4})
    svc.DeInitDev("TM1")


def test_no_slot_fitted_fails_initialisation(slot_sim, marl):
    slot_sim.values["fitted"] = set()
    ret = marl._instanceInit()
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_INIT_OBJECT, "all slots init failed")
    assert commands(slot_sim) == ["INIT 15"]


class OwnSlotSteps(TrillCellMarl):
    """Initialises slots 1 and 3 only, and records the standby setting before sending it."""

    def _initBF(self, slots=[1, 3]):
        return super()._initBF(slots)

    def setRFMode(self, mode, slots=[1, 2, 3, 4]):
        self.standby = (mode, slots)
        return super().setRFMode(mode, slots)


def test_initialisation_runs_the_subclass_slot_steps(slot_sim):
    driver = build(slot_sim, OwnSlotSteps, MARL)
    assert driver._instanceInit().RetCode is RetCode.OK
    assert commands(slot_sim) == ["INIT 5", "TDD 0,0,5"]
    assert driver.standby == (CellRFMode.STANDBY, [1, 3])
    assert driver.getInitStatus().RetData == [1, 3]


@pytest.mark.parametrize("reply, slots, modes", [
    ("1,1,2,0", [1, 2, 3, 4], {"1": CellRFMode.TX, "2": CellRFMode.TX, "3": CellRFMode.RX,
                               "4": CellRFMode.STANDBY}),
    ("2", [1, 2, 3, 4], {str(s): CellRFMode.RX for s in (1, 2, 3, 4)}),
    ("1,2", [1, 2, 3, 4], {"1": CellRFMode.TX, "2": CellRFMode.RX, "3": CellRFMode.TX,
                           "4": CellRFMode.TX}),
    ("1,,2", [3, 1], {"3": CellRFMode.TX, "1": CellRFMode.RX}),
])
def test_per_slot_modes(slot_sim, marl, reply, slots, modes):
    slot_sim.values["tdd_reply"] = reply
    ret = marl.getRFMode(slots)
    assert ret.RetData == modes
    assert all(type(m) is CellRFMode for m in ret.RetData.values())
    assert marl._rf_mode is ret.RetData[str(slots[0])]


@pytest.mark.parametrize("reply", ["3", ","])
def test_unreadable_slot_modes_raise_through_the_facade(slot_sim, files_dir, reply):
    svc = ORVCoreService(working_root=str(files_dir.parent))
    assert svc.initDev("TM1", slot_sim.host, MARL).RetCode is RetCode.OK
    slot_sim.values["tdd_reply"] = reply
    assert svc.getRFMode("TM1").RetCode is RetCode.ERROR


def test_slot_mode_setting(slot_sim, marl):
    assert marl.setRFMode(CellRFMode.TX).RetCode is RetCode.OK
    assert marl.setRFMode(1, slots=[2]).RetCode is RetCode.OK
    assert commands(slot_sim) == ["TDD 1,1,15", "TDD 2,2,2"]
    assert slot_sim.values["modes"] == {1: 1, 2: 2, 3: 1, 4: 1}
    with pytest.raises(TypeError, match="slots"):
        marl.setRFMode(CellRFMode.TX, (1, 2))
    assert len(commands(slot_sim)) == 2


def test_frequencies_and_limits_need_no_traffic(slot_sim, marl):
    # An accepted frequency is not kept: the operating frequency stays the constructor's 28.
    for freq in (26.5, 28.0, 29.5):
        assert marl.setOperatingFreq(freq).RetCode is RetCode.OK
        assert marl.getOperatingFreq().RetData == 28
    ret = marl.setOperatingFreq(27)
    assert (ret.RetCode, ret.RetMsg) == (
        RetCode.ERROR_FREQ_RANGE,
        "Freq: 27 is invalid, available frequency range is [26.5, 28, 29.5]")
    assert type(marl._freq) is int and marl._freq == 28
    marl.getFrequencyList().RetData.append(31)  # a copy
    assert marl.getFrequencyList().RetData == [26.5, 28, 29.5]
    marl.getCaliTable([1, 2])
    table = marl.getCaliTable([3]).RetData
    limits = {"HORIZON": [-8, 0], "VERTICAL": [-8, 0]}
    assert table == {"theta_max": 60, **{s: {"TX": limits, "RX": limits} for s in "123"}}
    assert marl.getOperatingConfig(CellRFMode.TX).RetData is None
    assert commands(slot_sim) == []


def test_slot_lo_frequency_and_relay_share_the_orbit_commands(slot_sim, marl):
    assert marl.setLOFreq(4000000.9).RetCode is RetCode.OK
    assert marl.setFastParallelMode(True).RetCode is RetCode.OK
    assert commands(slot_sim) == ["PLO_FREQ_CTRL 4000000", "QUERY_TR_Rel_STatus?", "Rel_TR 1"]


# ---- slot module: beam, attenuation, slot disabling --------------------------------------------

def test_slot_commands_through_the_facade(slot_sim, files_dir):
    svc = ORVCoreService(working_root=str(files_dir.parent))
    assert svc.initDev("TM1", slot_sim.host, MARL).RetCode is RetCode.OK
    forget(slot_sim)
    assert svc.setBeamAngle("TM1", 0, 10, 20, CellRFMode.TX, H, [1, 3]).RetCode is RetCode.OK
    assert svc.setFlexibleBeam("TM1", 2, 15, 90, CellRFMode.RX, V).RetCode is RetCode.OK
    assert svc.setAmpAttenuation("TM1", CellRFMode.RX).RetCode is RetCode.OK
    assert svc.setUdAttenuation("TM1", CellRFMode.TX, ud_att_step=[4, 9],
                                slots=[1]).RetCode is RetCode.OK
    assert svc.disableSlot("TM1", True, CellRFMode.RX, V, [3, 4]).RetCode is RetCode.OK
    assert commands(slot_sim) == [
        "SETBEAM 0,10,20,0,5", "SETBEAM 2,15,90,3,0,0,15,15",
        "AMP_IC_CTRL 15,2,15,15,15,15,15,15,15,15,15,15", "TX_USER_ATT 1,4,9",
        "DISable_SLOT True,3,12"]
    svc.DeInitDev("TM1")


@pytest.mark.parametrize("call, code, message", [
    (lambda d: d.setBeamAngle(), RetCode.ERROR_BF_BEAM, "Not allow dual setting"),
    (lambda d: d.setBeamAngle(polar=H), RetCode.ERROR_BF_RFMODE,
     "Invalid RFMode for setBeam: STANDBY"),
    (lambda d: d.setFlexibleBeam(mode=CellRFMode.TX, polar=H, beam_range=[(0, 0)] * 3),
     RetCode.ERROR_CMD_PARAM, "Invalid beam_range: [(0, 0), (0, 0), (0, 0)]"),
    (lambda d: d.setAmpAttenuation(CellRFMode.STANDBY), RetCode.ERROR_BF_RFMODE,
     "Invalid RFMode for setBeam: STANDBY"),
    (lambda d: d.setUdAttenuation(CellRFMode.TX), RetCode.ERROR_CMD_PARAM,
     "Invalid ud_att_step for TX mode: 15"),
    (lambda d: d.disableSlot(), RetCode.ERROR_BF_RFMODE, "Invalid RFMode for setBeam: STANDBY"),
    (lambda d: d.disableSlot(True, CellRFMode.TX), RetCode.ERROR_BF_BEAM,
     "Not allow dual setting"),
])
def test_slot_command_refusals_send_nothing(slot_sim, marl, caplog, call, code, message):
    ret = call(marl)
    assert (ret.RetCode, ret.RetMsg) == (code, message)
    assert message in caplog.text
    assert commands(slot_sim) == []


def test_slot_command_failures(slot_sim, marl):
    slot_sim.values["errors"]["SETBEAM"] = 7
    assert marl.setBeamAngle(0, 0, 0, CellRFMode.RX, H).RetMsg.endswith("return error: 7")
    slot_sim.values["errors"]["AMP_IC_CTRL"] = 9  # an OK reply counts, whatever it says
    assert marl.setAmpAttenuation(CellRFMode.TX).RetCode is RetCode.OK
    slot_sim.refuse("DISable_SLOT")
    ret = marl.disableSlot(True, CellRFMode.TX, H)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_CMD, "Disable failed: ERROR_SEND_CMD")
    with pytest.raises(TypeError, match="slots"):
        marl.setAmpAttenuation(CellRFMode.TX, slots=(1, 2))


# ---- slot module: LO lock and reference clock -------------------------------------------------

@pytest.mark.parametrize("script, timeout, polls, message", [
    ([0], 5, 2, None),
    ([0, 17, 0, 0], 5, 4, None),
    ([17] * 8, 1, 5, "Reference source changing timeout for 1.2s"),
    ([17] * 8, 1.8, 7, "Reference source changing timeout for 1.8s"),
    ([17] * 8, -1, 1, "Reference source changing timeout for 0.0s"),
])
def test_reference_switch_waits_for_two_locked_polls(slot_sim, marl, clock, script,
                                                     timeout, polls, message):
    slot_sim.values["lo_script"] = list(script)
    ret = marl.setRefSource(UD_REF.EXTERNAL, timeout=timeout)
    assert ret.RetMsg == message
    assert ret.RetCode is (RetCode.OK if message is None else RetCode.ERROR_REF_CHANGE)
    assert commands(slot_sim) == ["SET_REF_CONFIG 1"] + ["GET_LO_STATUS"] * polls
    assert slot_sim.values["ref"] == 1


def test_reference_switch_without_wait_and_read_back(slot_sim, marl, caplog):
    caplog.set_level(logging.INFO)
    assert marl.setRefSource(UD_REF.EXTERNAL).RetCode is RetCode.OK
    assert commands(slot_sim) == ["SET_REF_CONFIG 1"]
    assert marl.getRefConfig().RetData is UD_REF.EXTERNAL
    assert "Get reference source: " in caplog.text
    assert marl.setRefSource(0, timeout=0).RetCode is RetCode.OK
    assert marl.getRefConfig(returnIntSource=True).RetData == 0
    with pytest.raises(ValueError):
        marl.setRefSource(UD_REF.EXTERNAL, timeout=float("nan"))
    slot_sim.refuse("SET_REF_CONFIG")
    assert marl.setRefSource(UD_REF.EXTERNAL, timeout=5).RetCode is RetCode.ERROR_SEND_CMD
    assert "GET_LO_STATUS" not in commands(slot_sim)


def test_lo_state(slot_sim, marl):
    assert marl.getUDState(returnIntState=True).RetData == 0
    slot_sim.values["lo_status"] = 17
    assert marl.getUDState().RetData is UD_PLO.UNLOCK


@pytest.mark.parametrize("n", [10**20 - 1, 2**64 + 16, -2**63 - 1])
def test_slot_module_replies_past_64_bits_are_named_whole(slot_sim, marl, n):
    slot_sim.values["tdd_reply"] = "1,%d" % n
    with pytest.raises(ValueError, match="^%d is not a valid _ICMode$" % n):
        marl.getRFMode([1, 2])
    slot_sim.values["ref"] = n
    with pytest.raises(ValueError, match="^%d is not a valid UD_REF$" % n):
        marl.getRefConfig()
    slot_sim.values["lo_status"] = n
    shown = 16 - n if n & 16 else n
    with pytest.raises(ValueError, match="^%d is not a valid UD_PLO$" % shown):
        marl.getUDState()
