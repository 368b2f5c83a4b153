"""The dual-polarisation beamformer through the facade against its simulator: construction
(the IF window by firmware, external control left on), the lines its operations send, the
texts of its refusals, web mode, and the module's vocabulary."""

import logging
import pickle

import pytest

from orvcore.ORVCoreService import ORVCoreService
from orvcore.QEXCommService import _TCPConn
from orvcore.QEXPublic import (DUT_SYSTEM_STATE, POLARIZATION_TYPE as POL, UD_PLO, CellRFMode,
                               RetCode)
from orvcore.QEXUtils import RetType, RspType
from orvcore.qexdev import DevQuarnCora
from orvcore.qexdev.DevQuarnCora import QuarnCora, _PolTRx2TMode, _TMode
from orvcore.qexdev.device import QEXDevType

from quarncora_fixtures import SN, driver_on, sim, web_call  # noqa: F401
from tcp_instrument import Shapes

NARROW = {"RF": (26000000, 29000000), "IF": (5000000, 8000000), "LO": (18000000, 24000000)}
WIDE = {"RF": (26000000, 29000000), "IF": (4000000, 10000000), "LO": (16000000, 25000000)}


@pytest.mark.parametrize("firmware, refused, ranges", [
    ("1.0.0", False, NARROW), ("1.0.1", False, WIDE), ("1.0.1", True, NARROW)])
def test_the_firmware_chooses_the_if_window(sim, clock, tmp_path, monkeypatch, firmware,
                                            refused, ranges):
    monkeypatch.chdir(tmp_path)
    sim.fw_version = firmware
    sim.refuse("QUERY_FW_VERSION", refused)
    service = ORVCoreService()
    assert service.initDev(SN, sim.host, QEXDevType.DEV_QUARNCORA).RetCode is RetCode.OK
    assert service.getUdRange(SN).RetData == ranges
    assert sim.lines[:2] == ["QUERY_FW_VERSION", "ExtCtrl_EN?"]
    service.DeInitDev(SN)


@pytest.mark.parametrize("state, fault, enabled", [
    (1, None, True), (0, None, False), (1, "refuse", False), (1, "silence", False)])
def test_external_control_left_on_is_seen_at_construction(sim, clock, caplog, state, fault,
                                                          enabled):
    sim.external_control = state
    if fault:
        getattr(sim, fault)("ExtCtrl_EN?")
    driver, link = driver_on(sim)
    try:
        assert driver.external_control_enabled is enabled
        assert (driver._validate_not_external_control().RetCode is RetCode.OK) is not enabled
        assert any(r.levelno == logging.WARNING for r in caplog.records) is (fault is not None)
        assert driver._array_gain == 18.06 and driver._element_pattern == 0.0
        assert (driver._az_max, driver._el_max, driver._slot) == (60, 30, 0)
    finally:
        link.closeConnection()


def test_construction_takes_positional_arguments_only(sim):
    with pytest.raises(TypeError, match="unexpected keyword argument 'connection'"):
        QuarnCora(SN, sim.host, 16, connection=None)
    assert sim.lines == []


def test_frequencies_reach_the_instrument_and_read_back(svc, sim):
    assert svc.setLoFreq(SN).RetCode is RetCode.OK
    assert svc.setRFFreq(SN, 26000000.5).RetCode is RetCode.OK
    assert svc.setLoFreq(SN, 22000000.9).RetCode is RetCode.OK
    refused = svc.setLoFreq(SN, 24000001)
    assert (refused.RetCode, refused.RetMsg) == (
        RetCode.ERROR_UD_FREQ, "Invalid frequency: 24000001 (18000000 - 24000000)")
    assert svc.getLoFreq(SN).RetData == "22000000"
    assert svc.getRFFreq(SN).RetData == "26000000"
    assert sim.lines == ["SET_LO_FREQ 21000000", "SET_RF_FREQ 26000000", "SET_LO_FREQ 22000000",
                         "GET_LO_FREQ", "GET_RF_FREQ"]
    sim.refuse("SET_LO_FREQ")
    assert svc.setLoFreq(SN).RetCode is RetCode.ERROR_SEND_CMD
    # An argument that is no number leaves the operation; the facade names it.
    failed = svc.setLoFreq(SN, "21000000")
    assert (failed.RetCode, failed.RetMsg) == (RetCode.ERROR, "Exception from calling: setLoFreq")


@pytest.mark.parametrize("source, lock, expected", [
    (1, 1, {"source": "EXTERNAL_10M", "status": "REF_LOCKED"}),
    (0, 17, {"source": "INTERNAL", "status": "REF_UNLOCKED"}),
    (0, 5, (RetCode.ERROR_UD_STATE, "Unknown reference lock status value: 5")),
])
def test_reference_source_and_lock(svc, sim, source, lock, expected):
    assert svc.setRefSource(SN, source).RetCode is RetCode.OK
    sim.ref_status = lock
    got = svc.getRefSource(SN)
    if isinstance(expected, dict):
        assert got.RetCode is RetCode.OK and got.RetData == expected
    else:
        assert (got.RetCode, got.RetMsg) == expected
    assert sim.lines == ["SET_REF_CONFIG %d" % source, "GET_REF_CONFIG", "GET_REF_STATUS"]


def test_reference_refusals(svc, sim):
    invalid = svc.setRefSource(SN, 3)
    assert (invalid.RetCode, invalid.RetMsg) == (
        RetCode.ERROR_INVALID_PARAMETER,
        "Invalid reference source value: 3. Valid values: [0, 1, 2]")
    sim.refuse("GET_REF_CONFIG")
    refused = svc.getRefSource(SN)
    assert (refused.RetCode, refused.RetMsg) == (
        RetCode.ERROR_UD_STATE, "Failed to get reference source (error: RetCode.ERROR_SEND_CMD)")
    assert sim.lines == ["GET_REF_CONFIG"]


@pytest.mark.parametrize("code, local, web", [
    (0, DUT_SYSTEM_STATE.NORMAL, "SYS_NORMAL"), (17, DUT_SYSTEM_STATE.SYS_ERROR, "SYS_ERROR"),
    (1, "Unknown system status value: 1", None)])
def test_system_status_local_and_web(svc, sim, code, local, web):
    sim.sys_status = code
    got = svc.getSysStatus(SN)
    if web is None:
        assert (got.RetCode, got.RetMsg) == (RetCode.ERROR, local)
        return
    assert got.RetCode is RetCode.OK and got.RetData is local
    assert web_call("getSysStatus", {"GET_SYS_STATUS\r\n": str(code)}).RetData == {"status": web}


def test_lo_status_local_and_web(svc, sim):
    sim.lo_status = 17
    assert svc.getLoStatus(SN).RetData is UD_PLO.UNLOCK
    sim.lo_status = 5
    unknown = svc.getLoStatus(SN)
    assert (unknown.RetCode, unknown.RetMsg) == (RetCode.ERROR, "Unknown LO status value: 5")
    web = web_call("getLoStatus", {"GET_LO_STATUS\r\n": "17"})
    assert web.RetData == {"status": "LO_UNLOCKED"}


def test_rf_mode_is_sent_as_the_ic_mode(svc, sim):
    for mode in (CellRFMode.STANDBY, -1, CellRFMode.RX, 1.7, CellRFMode.TX):
        assert svc.setRFMode(SN, mode).RetCode is RetCode.OK
    invalid = svc.setRFMode(SN, 2)
    assert (invalid.RetCode, invalid.RetMsg) == (RetCode.ERROR_INVALID_PARAMETER,
                                                 "Invalid RF mode value: 2.")
    assert sim.lines == ["TDD 0", "TDD 0", "TDD 2", "TDD 2", "TDD 1"]
    assert svc.getRFMode(SN).RetData is CellRFMode.TX
    assert web_call("getRFMode", {"TDD?\r\n": "2"}).RetData == {"mode": "RX"}
    sim.refuse("TDD")
    assert svc.setRFMode(SN, 0).RetCode is RetCode.ERROR_SEND_CMD


@pytest.mark.parametrize("reply", ["3", "abc"])
def test_an_unknown_rf_mode_reply_is_refused(svc, sim, reply):
    sim.ic_mode = reply
    got = svc.getRFMode(SN)
    assert (got.RetCode, got.RetMsg) == (RetCode.ERROR_BF_STATE,
                                         "Unknown RF mode value from device: " + reply)


def test_ud_gain_sets_the_chains_attenuation_word(svc, sim):
    assert svc.setUdGain(SN, POL.POL_1, CellRFMode.TX, 20).RetCode is RetCode.OK
    assert svc.setUdGain(SN, POL.POL_2, CellRFMode.RX, 10).RetCode is RetCode.OK
    assert svc.setUdGain(SN, 0, 0, 30).RetCode is RetCode.OK
    assert sim.lines == ["SET_UDIC_ATT 0,120", "SET_UDIC_ATT 3,160", "SET_UDIC_ATT 0,80"]
    assert sim.ud_words == {0: 80, 3: 160}


@pytest.mark.parametrize("polar, rf_mode, gain, message", [
    (POL.POL_H, CellRFMode.TX, 10,
     "Invalid polarization value: 2. Valid values: POL.POL_1 (0), POL.POL_2 (1)"),
    (0, -1, 10,
     "Invalid RF mode value: -1. Valid values: CellRFMode.TX (0), CellRFMode.RX (1)"),
    (0, 0, 35, "Invalid TX gain: 35.0 dB. Valid range: 0-30 dB"),
    (0, 0, float("nan"), "Invalid TX gain: nan dB. Valid range: 0-30 dB"),
])
def test_ud_gain_refusals_send_nothing(svc, sim, polar, rf_mode, gain, message):
    got = svc.setUdGain(SN, polar, rf_mode, gain)
    assert (got.RetCode, got.RetMsg) == (RetCode.ERROR_INVALID_PARAMETER, message)
    assert sim.lines == []


def test_a_refused_ud_gain_is_reported_with_the_gain(svc, sim):
    sim.refuse("SET_UDIC_ATT")
    got = svc.setUdGain(SN, POL.POL_1, CellRFMode.TX, 20)
    assert (got.RetCode, got.RetMsg) == (
        RetCode.ERROR, "Failed to set UD gain: 20.0 dB (error: RetCode.ERROR_SEND_CMD)")


def test_harmonic_check_warns_through_its_message_only(svc, sim, caplog):
    hit = svc.checkHarmonic(SN, 22000000.7, 6000000.2, 2000000.9)
    assert (hit.RetCode, hit.RetData) == (RetCode.OK, True)
    assert hit.RetMsg == ("Harmonic warning <LO:22000000,IF:6000000> by IF range: "
                          "(3480000.0, 7520000.0)")
    assert hit.RetMsg in [r.getMessage() for r in caplog.records if r.levelno == logging.WARNING]
    miss = svc.checkHarmonic(SN, lo_freq=24000000, if_freq=4000000, bandwidth=100000)
    assert (miss.RetCode, miss.RetMsg, miss.RetData) == (RetCode.OK, None, False)
    assert sim.lines == []


def test_module_vocabulary():
    assert [(m.name, int(m)) for m in _TMode] == [("TX_A", 0), ("TX_B", 1), ("RX_A", 2),
                                                 ("RX_B", 3)]
    assert DevQuarnCora._REF_SOURCE.EXTERNAL_100M == 2
    assert DevQuarnCora._SYS_STATUS.SYS_ERROR == 17
    assert DevQuarnCora._MAX_BF_GAIN_STEP_PER_IC == 10 and DevQuarnCora._MAX_BF_GAIN_DB == 10
    assert list(DevQuarnCora._RF_MODE_MAP) == ["tx", "rx"]
    assert list(DevQuarnCora._POL_MAP) == ["pol_1", "pol_2"]
    assert DevQuarnCora._SYNTHESIS_OFFSET == {2: 0, 3: 180, 4: 90, 5: 270}
    assert _PolTRx2TMode(POL.POL_2, CellRFMode.RX) is _TMode.RX_B
    assert _PolTRx2TMode("0", 1.9) is _TMode.RX_A
    with pytest.raises(ValueError, match="^Invalid combination of polarization and RF mode: "
                                         "pol=2, rf_mode=0$"):
        _PolTRx2TMode(POL.POL_H, CellRFMode.TX)


def test_command_table_and_step_helpers(sim, clock):
    driver, link = driver_on(sim)
    try:
        table = driver._cmd_list
        assert table["_setBeam"][0] == "SETBEAM" and table["_getTRx"][0] == "TDD?"
        assert table["_setBeamPatternStoreFBS"][0] == "BEAM_PATTERN_STORE_FBS_BEAM"
        assert driver._dB2Step(0.375, "UD") == 2 and driver._Deg2Step(360) == 64
        with pytest.raises(ValueError, match="^Unknown IC type: ud$"):
            driver._dB2Step(1, "ud")
    finally:
        link.closeConnection()


class AnsweringLink:
    """A link that is no library link (so it pickles), answering a few words."""

    def __init__(self, replies):
        self.replies = replies

    def sendCmd(self, cmd, rspType=RspType.RSP_NONE, user_delay=0.01):
        return RetType(data=self.replies.get(cmd.strip(), "OK"))


def test_a_pickled_driver_keeps_the_window_and_external_control():
    link = AnsweringLink({"QUERY_FW_VERSION": "1.0.1", "ExtCtrl_EN?": "1"})
    driver = QuarnCora(SN, "unused", int(QEXDevType.DEV_QUARNCORA), link)
    link.replies.clear()
    again = pickle.loads(pickle.dumps(driver))
    assert again.getUdRange().RetData == WIDE
    assert again.external_control_enabled is True


@pytest.mark.parametrize("line", ["SET_UDIC_ATT 4,10", "SET_UDIC_ATT 1", "SET_UDIC_ATT 1,x",
                                  "TDD 4", "SET_REF_CONFIG", "GET_LO_FREQ 1", "NO_SUCH_WORD"])
def test_the_simulator_refuses_malformed_commands(sim, clock, line):
    link = _TCPConn(sim.host)
    assert link.initConnection()
    try:
        assert link.sendCmd(line + "\r\n", RspType.RSP_STRING).RetCode is RetCode.ERROR_SEND_CMD
    finally:
        link.closeConnection()
    assert sim.ud_words == {} and sim.ic_mode == 0 and sim.ref_source == 0


# Integer replies past 64 bits: each operation answers by its own rule, naming the number whole.
HOSTILE = [10**20 - 1, 2**63, 2**64, -2**63 - 1]


@pytest.mark.parametrize("n", HOSTILE)
def test_status_replies_past_64_bits_meet_each_operations_rule(svc, sim, n):
    sim.sys_status = sim.lo_status = sim.ref_status = sim.ic_mode = n
    expected = [
        ("getSysStatus", RetCode.ERROR, "Unknown system status value: %d" % n),
        ("getLoStatus", RetCode.ERROR, "Unknown LO status value: %d" % n),
        ("getRefSource", RetCode.ERROR_UD_STATE, "Unknown reference lock status value: %d" % n),
        ("getRFMode", RetCode.ERROR_BF_STATE, "Unknown RF mode value from device: %d" % n),
    ]
    for operation, code, msg in expected:
        got = getattr(svc, operation)(SN)
        assert (got.RetCode, got.RetMsg) == (code, msg), operation
    sim.ref_status, sim.ref_source = 0, n
    refused = svc.getRefSource(SN)
    assert refused.RetCode is RetCode.ERROR and refused.RetData is None


@pytest.mark.parametrize("n", HOSTILE)
def test_external_control_past_64_bits_is_a_truth_value(sim, clock, tmp_path, monkeypatch, n):
    monkeypatch.chdir(tmp_path)
    sim.external_control = n
    service = ORVCoreService()
    assert service.initDev(SN, sim.host, QEXDevType.DEV_QUARNCORA).RetCode is RetCode.OK
    assert service.getFastParallelMode(SN).RetData is True
    service.DeInitDev(SN)
    driver, link = driver_on(sim)
    try:
        assert driver.external_control_enabled is True
    finally:
        link.closeConnection()


def test_reading_external_control_leaves_the_flag_to_switching(sim):
    driver, link = driver_on(sim)
    try:
        for state, read in [(-1, True), (0, False), (2**64, True)]:
            sim.external_control = state
            assert driver.getFastParallelMode().RetData is read
            assert driver.external_control_enabled is False
            assert driver._validate_not_external_control().RetCode is RetCode.OK
        assert driver.setFastParallelMode(True).RetCode is RetCode.OK
        sim.external_control = 0
        assert driver.getFastParallelMode().RetData is False
        assert driver.external_control_enabled is True
    finally:
        link.closeConnection()


@pytest.mark.parametrize("reply", [float("inf"), float("nan"), None, "on", [1]])
def test_a_web_host_answer_int_refuses_leaves_external_control_off(caplog, tmp_path, monkeypatch,
                                                                   reply):
    monkeypatch.chdir(tmp_path)

    def host(sn, payload, rsp_type):
        return RetType(data=reply if payload == "ExtCtrl_EN?\r\n" else "1.0.0")

    service = ORVCoreService(web_callback=host, web_client_id="client-1")
    assert service.initDev(SN, "unused", QEXDevType.DEV_QUARNCORA).RetCode is RetCode.OK
    assert any(r.getMessage().startswith("External control state unreadable (")
               and r.getMessage().endswith("), taken as disabled") for r in caplog.records)


def test_answers_in_two_segments_shift_no_later_answer(sim, clock, tmp_path, monkeypatch):
    # Nagle on: the instrument holds an answer's second segment until the first is
    # acknowledged, which a link reading once would do only with its next command.
    sim.tcp.shapes = Shapes(nagle=True)
    monkeypatch.chdir(tmp_path)
    service = ORVCoreService()
    assert service.initDev(SN, sim.host, QEXDevType.DEV_QUARNCORA).RetCode is RetCode.OK
    sim.lo_status = 17
    assert service.getLoStatus(SN).RetData is UD_PLO.UNLOCK
    for khz in range(21000000, 21010000, 1000):
        assert service.setLoFreq(SN, khz).RetCode is RetCode.OK
        assert service.getLoFreq(SN).RetData == str(khz)
    service.DeInitDev(SN)
