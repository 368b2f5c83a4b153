"""The LAN converter box's driver against the simulated box on loopback: set-up over a
re-opened link or a web host, the delta-frequency table, the static-IP commands, the UD
frequency by firmware, the reply status, and the state string with its PLO wait."""

import logging
import pickle

import pytest

from orvcore.ORVCoreService import ORVCoreService
from orvcore.QEXCommService import _TCPConn
from orvcore.QEXPublic import RetCode, UD_REF, UDState
from orvcore.QEXUtils import RetType, RspType
from orvcore.qexdev.device import QEXDevType
from orvcore.qexdev.DevFreqShifter import UDConverter
from orvcore.qexdev.DevOstrel import Ostrel

from link_fixtures import logged_failure
from service_fakes import RecordingHost

from converter_box import ConverterBox
from tcp_instrument import Shapes

SN = "UDB-0001"
UD_00E = int(QEXDevType.DEV_UD_00E)
ITEMS = ["PLO_LOCK", "CH1", "CH2", "OUT_10M", "OUT_100M", "SOURCE_100M", "LED_100M", "PWR_5V",
         "PWR_9V"]
DEFAULT_STATE = dict(zip(ITEMS, [1, 1, 1, 0, 0, 0, 1, 0, 0]))
NOTHING_AFTER_SET_UP = []


def messages(caplog, level=None):
    return [r.getMessage() for r in caplog.records
            if r.name == "QEXDevice" and (level is None or r.levelno == level)]


@pytest.fixture
def box():
    with ConverterBox() as sim:
        yield sim


@pytest.fixture
def make(box, clock, files_dir, caplog):
    """make(fw=..., dev_type=...): a box driver set up over its own link; the box's line log,
    the clock's pauses and the captured log start empty afterwards."""
    caplog.set_level(logging.DEBUG)
    links = []

    def build(fw="3.1.0", dev_type=UD_00E):
        box.fw = fw
        link = _TCPConn(box.host)
        assert link.initConnection()
        links.append(link)
        driver = Ostrel(SN, box.host, dev_type, link)
        box.clear()
        clock.clear_sleeps()
        caplog.clear()
        return driver
    yield build
    for link in links:
        link.closeConnection()


@pytest.fixture
def ud(make):
    return make()


def test_construction_reopens_the_link_then_reads_versions_and_state(box, clock, files_dir,
                                                                      caplog):
    caplog.set_level(logging.DEBUG)
    events = []
    box.tcp.on_event(lambda kind, data: events.append((kind, data)))
    link = _TCPConn(box.host)
    assert link.initConnection()
    driver = Ostrel(SN, box.host, UD_00E, link)
    # The second connection is made before the first command arrives.
    assert [kind for kind, _ in events if kind != "CLOSE"][:3] == ["CONNECT", "CONNECT", "RECV"]
    assert [data for kind, data in events if kind == "RECV"] == [
        b"QUERYFWV?\n", b"QUERYHWV?\n", b"UDGETSTATE\n"]
    assert box.tcp.connections == 2 and 0.005 in clock.sleeps
    logged = messages(caplog)
    assert logged.index("DevFreqShifter init") < logged.index("DevOstrel init")
    assert f"Current state: {DEFAULT_STATE}" in messages(caplog, logging.INFO)
    assert not [m for m in logged if "init done" in m]
    assert driver._instanceInit().RetCode is RetCode.OK
    assert len(box.lines) == 3  # the set-up is not run again
    link.closeConnection()


def test_module_class_and_command_table(ud, box):
    assert issubclass(Ostrel, UDConverter)
    import orvcore.qexdev.DevOstrel as module
    assert module.UDConverter is UDConverter and module.UDState is UDState
    with pytest.raises(TypeError):
        Ostrel(SN, box.host, UD_00E, connection=None)
    table = ud._cmd_list
    assert "_qLoaderVer" not in table and "_setDFUMode" not in table
    assert list(table)[-4:] == ["_resetIP", "_resetIPReboot", "_getState", "_setState"]
    assert table["_setLOFreq"] == ("FREQ", RspType.RSP_STRING)
    assert table["_setLOFreqNS"] == ("FREQ:NOSAVE", RspType.RSP_STRING)
    assert table["_queryFreq"] == ("QUERYFREQ?", RspType.RSP_STRING)
    assert table["_queryStaticIP"] == ("QUERY_STATIC_IP", RspType.RSP_STRING)
    assert ud._querySN().RetData == box.sn and ud._qMAC().RetData == box.mac
    # Operations with no box meaning answer without sending.
    for ret in (ud.getUDFreqLimit(), ud.getUDFreqRange(), ud.getRefConfig(),
                ud.setRefSource(UD_REF.EXTERNAL, 10000), ud.getFullRefSourceStatus()):
        assert ret.RetCode is RetCode.ERROR_METHOD_NOT_SUPPORT
    assert box.words() == ["QUERYSN?", "QUERYMAC?"]


@pytest.mark.parametrize("dev_type, table, delta", [
    (QEXDevType.DEV_UD_00E, None, 0),
    (QEXDevType.DEV_UD_00E, f"{SN}\n2500\n", 2500),
    (QEXDevType.DEV_UD_00F, "-300\n", -300),
    (QEXDevType.DEV_QUARN_ALTO_28A, "2500\n", None),
])
def test_delta_table_is_read_for_its_models_only(make, files_dir, caplog, dev_type, table,
                                                 delta):
    if table is not None:
        (files_dir / f"{SN}.csv").write_text(table)
    caplog.set_level(logging.INFO, logger="UDDeltaTbl")
    driver = make(dev_type=int(dev_type))
    if delta is None:
        assert driver._delta_mgt is None
        return
    assert driver._delta_mgt.getUDDeltaFreq().RetData == delta


def test_a_unit_without_table_logs_and_keeps_delta_zero(box, clock, files_dir, caplog):
    caplog.set_level(logging.INFO, logger="UDDeltaTbl")
    link = _TCPConn(box.host)
    assert link.initConnection()
    driver = Ostrel(SN, box.host, UD_00E, link)
    assert "Delta csv not exist, skip it" in caplog.messages
    assert driver._delta_mgt.getUDDeltaFreq().RetData == 0
    link.closeConnection()


def test_web_mode_tells_the_host_first_and_closes_nothing(tmp_path):
    host = RecordingHost({"QUERYFWV?": "3.1.0", "QUERYHWV?": "1.0.0",
                          "UDGETSTATE": "1110001000", "UDSETSTATE": "1010001000"})
    svc = ORVCoreService(web_callback=host, web_client_id="client-1",
                         working_root=str(tmp_path))
    svc.scanDevices(callback=lambda mode, interfaces: RetType(data=[f"{SN},127.0.0.9,{UD_00E}"]))
    assert svc.initDev(SN).RetCode is RetCode.OK
    assert host.payloads(SN) == ["connect:127.0.0.9:1", "QUERYFWV?\n", "QUERYHWV?\n",
                                 "UDGETSTATE\n"]
    assert svc.setUDState(SN, 0, UDState.CH1).RetCode is RetCode.OK
    assert host.payloads(SN)[-1] == "UDSETSTATE 101000100\n"


@pytest.mark.parametrize("fw, allowed", [
    ("3.0.2.1", False), ("3.0.2", False), ("3.0.2.2", True), ("3.0.9", True),
])
def test_static_ip_firmware_gate(make, box, caplog, fw, allowed):
    driver = make(fw=fw)
    results = [driver.queryStaticIP(), driver.resetStaticIP(True)]
    if allowed:
        assert [r.RetCode for r in results] == [RetCode.OK, RetCode.OK]
        assert results[0].RetData == box.static_ip
        assert box.words() == ["QUERY_STATIC_IP", "RESET_STATIC_IP_REBOOT"]
        return
    message = (f"This FW ver: v{fw} not support query Static IP, please upgrade to v3.1.0 "
               "or later.")
    assert [(r.RetCode, r.RetMsg) for r in results] == [(RetCode.ERROR_FW_NOT_SUPPORT,
                                                         message)] * 2
    assert messages(caplog, logging.ERROR) == [message] * 2
    assert box.lines == NOTHING_AFTER_SET_UP


def test_static_ip_reset_with_and_without_reboot(ud, box):
    assert ud.resetStaticIP(True).RetData == "OK"
    assert box.words() == ["RESET_STATIC_IP_REBOOT"]
    box.clear()
    ret = ud.resetStaticIP()
    assert (ret.RetCode, ret.RetData) == (RetCode.OK, None)  # the reboot's result
    ud._querySN()  # the reboot is not answered: a reply on the same link shows it arrived
    assert box.words() == ["RESET_STATIC_IP", "REBOOT", "QUERYSN?"] and box.reboots == 2
    box.clear()
    box.refuse("RESET_STATIC_IP")
    refused = ud.resetStaticIP()
    assert refused.RetCode is not RetCode.OK and refused.RetData is None
    assert box.words() == ["RESET_STATIC_IP"]


def test_old_firmware_takes_the_three_frequency_command(make, box, caplog):
    driver = make(fw="2.1.3")
    ret = driver.getUDFreq()
    assert (ret.RetCode, ret.RetData) == (RetCode.OK, {"UDFreq": 0, "RFFreq": 0, "IFFreq": 0})
    assert messages(caplog, logging.WARNING) == [
        "This FW ver not support query current frequency from UD"]
    assert box.lines == NOTHING_AFTER_SET_UP
    assert driver.setUDFreq(27000000, 28000000, 1000000).RetCode is RetCode.OK
    assert box.tcp.received[-1] == b"UDFREQ 27000000 RFFREQ 28000000 IFFREQ 1000000\n"
    assert box.ud_freq == 27000000


@pytest.mark.parametrize("freq_ud, force", [(27000000, False), (27000000, True),
                                            (27000000.7, True)])
def test_new_firmware_takes_freq_with_the_ud_frequency_only(make, box, freq_ud, force):
    driver = make(fw="2.1.4")
    assert driver.setUDFreq(freq_ud, 28000000, 1000000, forceSend=force).RetCode is RetCode.OK
    assert box.tcp.received[-1] == b"FREQ 27000000\n"
    ret = driver.getUDFreq()
    assert (ret.RetCode, ret.RetData) == (RetCode.OK, {"UDFreq": 27000000, "RFFreq": 0,
                                                       "IFFreq": 0})
    assert list(ret.RetData) == ["UDFreq", "RFFreq", "IFFreq"]


def test_a_frequency_reply_of_letters_is_an_exception(ud, box, caplog):
    box.replies["QUERYFREQ?"] = "GHz"
    ret = ud.getUDFreq()
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_CMD, "Exception")
    logged_failure(caplog, "Exception")


def test_a_failed_frequency_query_is_handed_back(ud, box):
    box.refuse("QUERYFREQ?")
    ret = ud.getUDFreq()
    assert ret.RetCode not in (RetCode.OK, RetCode.ERROR_CMD)


@pytest.mark.parametrize("status, code, msg", [
    (0, RetCode.OK, None),
    (1, RetCode.OK, None),
    (255, RetCode.OK, None),
    (254, RetCode.ERROR_PLO_CRC, "PLO response CRC error"),
    (44, RetCode.ERROR_PLO_UNLOCK, None),
    (200, RetCode.ERROR_CMD, "exception"),
])
def test_frequency_reply_status(ud, box, caplog, status, code, msg):
    box.status = status
    ret = ud.setUDFreq(27000000, 28000000, 1000000)
    assert (ret.RetCode, ret.RetMsg) == (code, msg)
    assert f"[{SN}] Set freq to FW: 27000000,{status}" in messages(caplog, logging.INFO)
    if status == 200:
        logged_failure(caplog, "Exception")


def test_a_harmonic_turns_a_done_status_into_a_warning(ud, box):
    ret = ud.setUDFreq(24000000, 27000000, 3000000)
    assert ret.RetCode is RetCode.WARNING_HARMONIC and ret.RetData is True
    assert box.tcp.received[-1] == b"FREQ 24000000\n"


def test_state_of_all_items_or_one(ud, box):
    whole = ud.getUDState()
    assert (whole.RetCode, whole.RetData) == (RetCode.OK, DEFAULT_STATE)
    assert list(whole.RetData) == ITEMS
    box.items[2] = 0
    assert ud.getUDState(UDState.CH2).RetData == 0
    box.items[2] = 1
    assert ud.getUDState(2).RetData == 1
    # The result is a copy: a caller's edits never reach the next set.
    whole.RetData["CH2"] = 0
    ud.setUDState(0, UDState.CH1)
    assert box.tcp.received[-1] == b"UDSETSTATE 101000100\n"
    with pytest.raises(ValueError):
        ud.getUDState(99)


@pytest.mark.parametrize("reply, code, msg, cache", [
    ("011000100", RetCode.ERROR_UD_STATE, "Invalid state: 011000100", DEFAULT_STATE),
    ("0110001000000", RetCode.ERROR_UD_STATE, "Invalid state: 0110001000000", DEFAULT_STATE),
    ("11100010052", RetCode.ERROR_UD_STATE, "Unknown UD state:111000100(52)", DEFAULT_STATE),
    ("1010001001", RetCode.ERROR_UD_STATE, "Unknown UD state:101000100(1)",
     {**DEFAULT_STATE, "CH1": 0}),
    ("1100001000", RetCode.OK, None, {**DEFAULT_STATE, "CH2": 0}),
    ("111000100000", RetCode.OK, None, DEFAULT_STATE),
    ("11x0001000", RetCode.ERROR_UD_STATE, "UD state checking exception",
     DEFAULT_STATE),
    ("111000100999", RetCode.ERROR_UD_STATE, "UD state checking exception", DEFAULT_STATE),
])
def test_state_string_replies(ud, box, caplog, reply, code, msg, cache):
    box.replies["UDGETSTATE"] = reply
    ret = ud.getUDState()
    assert (ret.RetCode, ret.RetMsg) == (code, msg)
    assert ud._Ostrel__state == cache
    if msg and msg.startswith("Invalid"):
        assert messages(caplog, logging.ERROR) == [msg]
    if msg == "UD state checking exception":
        logged_failure(caplog, msg)


def test_a_half_read_state_keeps_the_digits_before_the_fault(ud, box):
    box.replies["UDGETSTATE"] = "100x001000"
    assert ud.getUDState().RetMsg == "UD state checking exception"
    assert ud._Ostrel__state == {**DEFAULT_STATE, "CH1": 0, "CH2": 0}


def test_plo_locking_at_the_third_re_read(ud, box, clock):
    box.plo_unlocked_reads = 3
    ret = ud.getUDState(UDState.PLO_LOCK)
    assert (ret.RetCode, ret.RetData) == (RetCode.OK, 1)
    assert [s for s in clock.sleeps if s == 0.3] == [0.3] * 3
    assert box.words() == ["UDGETSTATE"] * 4


def test_a_plo_that_never_locks(ud, box, clock, caplog):
    box.plo_unlocked_reads = None
    ret = ud.getUDState()
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_PLO_UNLOCK, "PLO unlock for 3.3s")
    assert [s for s in clock.sleeps if s == 0.3] == [0.3] * 11
    assert box.words() == ["UDGETSTATE"] * 12
    assert messages(caplog, logging.ERROR) == ["PLO unlock for 3.3s"]


def test_setting_single_items_and_the_whole_state(ud, box):
    ret = ud.setUDState(0, UDState.CH1)
    assert box.tcp.received[-1] == b"UDSETSTATE 101000100\n"
    assert (ret.RetCode, ret.RetData) == (RetCode.OK, {**DEFAULT_STATE, "CH1": 0})
    assert ud.setUDState(UD_REF.EXTERNAL, UDState.SOURCE_100M).RetData["SOURCE_100M"] == 1
    assert box.tcp.received[-1] == b"UDSETSTATE 101001100\n"
    assert ud.setUDState(UD_REF.INTERNAL.value, int(UDState.SOURCE_100M.value)).RetCode is \
        RetCode.OK
    assert ud.setUDState("1", UDState.PWR_5V).RetData["PWR_5V"] == 1
    whole = {**DEFAULT_STATE, "PWR_9V": 1, "extra": "ignored"}
    ret = ud.setUDState(whole)
    assert box.tcp.received[-1] == b"UDSETSTATE 111000101\n"
    assert ret.RetData == {**DEFAULT_STATE, "PWR_9V": 1}


@pytest.mark.parametrize("new_state, item", [
    ({k: v for k, v in DEFAULT_STATE.items() if k != "PWR_9V"}, UDState.NO_SET),
    (0, 99),
    (10, UDState.CH1),
    (-1, UDState.CH1),
    (True, UDState.CH1),
    (1.0, UDState.CH1),
    ("on", UDState.CH1),
    ("1\nREBOOT", UDState.CH1),
    (UD_REF.UNLOCK, UDState.SOURCE_100M),
    (5, UDState.SOURCE_100M),
    ([1] * 9, UDState.NO_SET),
], ids=["no PWR_9V", "item 99", "10", "-1", "True", "1.0", "text", "line break",
        "unlocked source", "source 5", "a list"])
def test_set_state_refusals_send_nothing(ud, box, caplog, new_state, item):
    ret = ud.setUDState(new_state, item)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_UD_STATE, "SetUDState exception")
    logged_failure(caplog, "SetUDState exception")
    assert box.lines == NOTHING_AFTER_SET_UP
    assert ud._Ostrel__state == DEFAULT_STATE


def test_a_set_state_reply_is_parsed_as_a_read_is(ud, box):
    box.status = 52
    ret = ud.setUDState(0, UDState.CH2)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_UD_STATE, "Unknown UD state:110000100(52)")


def test_unknown_firmware_refuses_the_gated_operations(box, clock, tmp_path, caplog):
    box.refuse("QUERYFWV?")
    svc = ORVCoreService(working_root=str(tmp_path))
    init = svc.initDev(SN, box.host, QEXDevType.DEV_UD_00E)
    assert init.RetCode is RetCode.ERROR_DEV_NOT_INIT
    assert init.RetMsg.startswith("FW version query failed at set-up: [RetType] ")
    box.clear()
    for name, args in (("getUDFreq", ()), ("setUDFreq", (27000000, 28000000, 1000000)),
                       ("queryStaticIP", ()), ("resetStaticIP", (True,))):
        assert getattr(svc, name)(SN, *args).RetCode is RetCode.ERROR_DEV_NOT_INIT, name
    assert box.lines == NOTHING_AFTER_SET_UP
    svc.DeInitDev(SN)


def test_facade_drives_the_box_by_name(box, clock, tmp_path):
    svc = ORVCoreService(working_root=str(tmp_path))
    assert svc.initDev(SN, box.host, QEXDevType.DEV_UD_00F).RetCode is RetCode.OK
    assert svc.setUDFreq(SN, 27000000, 28000000, 1000000).RetCode is RetCode.OK
    assert svc.getUDFreq(SN).RetData["UDFreq"] == 27000000
    assert svc.setUDState(SN, 0, UDState.CH1).RetData["CH1"] == 0
    assert svc.getUDState(SN, UDState.CH1).RetData == 0
    assert svc.queryStaticIP(SN).RetData == box.static_ip
    svc.DeInitDev(SN)


@pytest.mark.parametrize("word, call", [("QUERYFREQ?", "getUDFreq"),
                                        ("QUERY_STATIC_IP", "queryStaticIP")])
def test_a_box_closing_the_link_answers_no_ok_and_costs_no_later_command(box, clock, tmp_path,
                                                                        word, call):
    svc = ORVCoreService(working_root=str(tmp_path))
    assert svc.initDev(SN, box.host, QEXDevType.DEV_UD_00F).RetCode is RetCode.OK
    box.clear()
    box.close_on(word)
    ret = getattr(svc, call)(SN)
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (
        RetCode.ERROR_SEND_CMD_TIMEOUT, "TCP cmd exception: connection closed by peer", None)
    box.close_on(word, False)
    assert svc.getUDState(SN, UDState.CH1).RetData == DEFAULT_STATE["CH1"]
    assert box.words() == [word] * 3 + ["UDGETSTATE"]
    svc.DeInitDev(SN)


def test_a_pickled_box_keeps_its_state(ud, box):
    ud.setUDState(0, UDState.CH1)
    ud.connection = None  # a local link stays with the process
    restored = pickle.loads(pickle.dumps(ud))
    assert restored._Ostrel__state == {**DEFAULT_STATE, "CH1": 0}
    assert str(restored._fw_ver) == "v3.1.0"


def test_a_greeting_on_connect_is_no_answer(box, clock, files_dir, caplog):
    # The box announces itself 20 ms after a connect, and answers only once it has: the
    # set-up's first command is already on its way.
    box.tcp.shapes = Shapes(greeting=b"ORV instrument ready\r\n")
    box.hw = "1.0.7"
    caplog.set_level(logging.INFO, logger="QEXDevice")
    link = _TCPConn(box.host)
    assert link.initConnection()
    driver = Ostrel(SN, box.host, UD_00E, link)
    assert "DEV_UD_00E: 1.0.7, FW: v3.1.0" in messages(caplog, logging.INFO)
    box.clear()
    box.ud_freq = 27000000
    ret = driver.getUDFreq()
    assert (ret.RetCode, ret.RetData["UDFreq"]) == (RetCode.OK, 27000000)
    assert box.words() == ["QUERYFREQ?"]
    link.closeConnection()
