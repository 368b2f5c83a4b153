"""The up/down converter's driver against the simulated converter behind the fake bridge
package: set-up, limits, the UD frequency with its checks, the state items, the USB frames,
and the facade over a USB scan and in web mode."""

import logging

import pytest

from orvcore.ORVCoreService import ORVCoreService
from orvcore.QEXPublic import RetCode, RVM_SYS, RVMState, UD_PLO, UD_REF
from orvcore.QEXUtils import RetType, RspType
from orvcore.qexdev.DevFreqShifter import UDConverter, _Ref_Type, _SideBand

from converter_fixtures import SN, make, messages  # noqa: F401

from fake_converter import FakeConverter

SET_UP_WORDS = ["QUERY_FW_VERSION", "QUERY_HW_VERSION", "GET_LO_CAPABILITY", "GET_LO_RANGE",
                "GET_ALL_STATUS"]
IF_ONLY = {"IFFreq": {"min": 1000000, "max": 8000000}}
FULL = {**IF_ONLY, "UDFreq": {"min": 6000000.0, "max": 30000000.0},
        "RFFreq": {"min": 6000000.0, "max": 30000000.0}}


def test_module_enumerations_and_construction(link):
    assert [(m.name, m.value) for m in _SideBand] == [("LOWER_SIDE_BAND", 0), ("UPPER_SIDE_BAND", 1)]
    assert [m.value for m in _Ref_Type] == [0, 1, 2, 3, 4]
    assert _Ref_Type.EXTERNAL_IN_100M.name == "EXTERNAL_IN_100M"
    assert UD_REF.UNLOCK.value == -1
    with pytest.raises(TypeError):
        UDConverter(SN, 0, 23, connection=link)
    driver = UDConverter(SN, 0, 23, link)
    assert UDConverter.__module__ == "orvcore.qexdev.DevFreqShifter"
    names = list(driver._cmd_list.keys())
    assert names[-11:] == ["_queryDevType", "_getLOCapability", "_getLORange", "_setLOFreq",
                           "_setLOFreqNS", "_queryFreq", "_getAllStatus", "_getSysStatus",
                           "_getLOStatus", "_getRefStatus", "_getRefConfig"]
    assert names[:7] == ["_querySN", "_qHWVer", "_qFWVer", "_qMAC", "_qLoaderVer", "_setDFUMode",
                         "_queryStaticIP"]
    assert driver._cmd_list["_queryDevType"] == ("GET_DEVICE_TYPE", RspType.RSP_INT)
    for field in ("_ud_limit_dict", "_ud_range_dict", "_ref", "_ref_internal", "_ud_type"):
        assert not hasattr(driver, field)


def test_set_up_queries_logs_and_builds_the_records(make, module, caplog):
    driver = make()
    assert module.words_received() == SET_UP_WORDS
    info = messages(caplog, logging.INFO)
    assert "DEV_RVM_USB: RVM-HW-A1, FW: v1.2.3" in info
    assert ("Current state: {'SYSTEM': <RVM_SYS.NORMAL: 0>, 'PLO_LOCK': <UD_PLO.LOCK: 0>, "
            "'REF_LOCK': <UD_REF.INTERNAL: 0>}") in info
    assert "DevFreqShifter init done" in messages(caplog, logging.DEBUG)
    assert str(driver._fw_ver) == "v1.2.3" and driver._ud_type.name == "DEV_RVM_USB"
    assert driver._ud_limit_dict == FULL and list(driver._ud_limit_dict) == list(FULL)
    assert driver._ud_range_dict == FULL
    internal = {"output": False, "supported_freq": [10000, 100000], "freq": 10000}
    assert driver._ref == {"source": UD_REF.INTERNAL, "INTERNAL": internal,
                           "EXTERNAL": {"supported_freq": [10000], "freq": 10000}}
    assert driver._ref_internal == internal == driver._ref["INTERNAL"]
    # Reads are copies: changing one leaves the driver's records alone.
    driver._ud_limit_dict["IFFreq"]["min"] = 0
    driver._ref_internal["output"] = True
    assert driver._ud_limit_dict == FULL and driver._ref["INTERNAL"]["output"] is False
    # A second initialisation does not set up again.
    module.received.clear()
    assert driver._instanceInit().RetCode is RetCode.OK and module.received == []


class OwnHooks(UDConverter):
    """Reads its own state at set-up and refuses every frequency it is handed."""

    def getUDState(self, item=RVMState.ALL, returnIntState=False):
        self.state_asked = (item, returnIntState)
        return RetType(RetCode.OK, None, "the subclass's state")

    def _sendUDFreqCmd(self, freq_ud, freq_rf, freq_if, forceSend=False):
        self.sent = (freq_ud, freq_rf, freq_if, forceSend)
        return RetType(RetCode.ERROR_PLO_CRC, "refused by the subclass")


def test_set_up_and_frequency_setting_call_the_subclass_hooks(link, module, caplog):
    caplog.set_level(logging.INFO)
    driver = OwnHooks(SN, 0, 23, link)
    assert driver._instanceInit().RetCode is RetCode.OK
    assert driver.state_asked == (RVMState.ALL, False)  # its own defaults
    assert module.words_received() == SET_UP_WORDS[:-1]
    assert "Current state: the subclass's state" in messages(caplog, logging.INFO)
    module.received.clear()
    ret = driver.setUDFreq(25000000, 28000000, 3000000)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_PLO_CRC, "refused by the subclass")
    assert driver.sent == (25000000, 28000000, 3000000, False)
    assert module.received == []


def test_set_up_with_failing_queries_keeps_the_if_entry(make, module, caplog):
    for word in ("QUERY_FW_VERSION", "QUERY_HW_VERSION", "GET_LO_CAPABILITY", "GET_LO_RANGE"):
        module.refusals[word] = 3
    driver = make()
    assert driver._ud_limit_dict == IF_ONLY == driver._ud_range_dict
    assert ("DEV_RVM_USB: [RetType] ERROR, FW return error: 3:_SPIRet.SPI_RET_ERROR, FW: v0.0.0"
            in messages(caplog, logging.INFO))


def test_a_set_up_that_cannot_read_a_reply_is_reported(make, module):
    module.replies["GET_LO_CAPABILITY"] = "1,2,x"
    driver = make(set_up=False)
    ret = driver._instanceInit()
    assert ret.RetCode is RetCode.ERROR_DEV_NOT_INIT
    assert ret.RetMsg == "invalid literal for int() with base 10: 'x'"
    assert driver._ud_limit_dict == IF_ONLY and not hasattr(driver, "_ref")
    state = driver.getUDState()
    assert state.RetCode is RetCode.ERROR_DEV_NOT_INIT
    module.replies.clear()
    assert driver._instanceInit().RetCode is RetCode.OK and driver._ud_limit_dict == FULL


@pytest.mark.parametrize("reply, failure", [
    ("6000000000,10000000000", None),
    ("6000000000,10000000000,7", None),
    (" 6000000000 , 10000000000", None),
    ("5", IndexError),
    ("1,2,x", ValueError),
    ("", ValueError),
])
def test_limit_and_range_replies(udc, module, reply, failure):
    module.replies["GET_LO_RANGE"] = reply
    if failure:
        with pytest.raises(failure):
            udc.getUDFreqRange()
        assert udc._ud_range_dict == FULL
        return
    ret = udc.getUDFreqRange()
    narrowed = {"min": 6000000.0, "max": 10000000.0}
    assert ret.RetCode is RetCode.OK and ret.RetMsg is None
    assert ret.RetData == {**IF_ONLY, "UDFreq": narrowed, "RFFreq": narrowed}
    assert udc._ud_range_dict == ret.RetData and udc._ud_limit_dict == FULL


def test_a_refused_limit_query_is_returned_and_changes_nothing(udc, module):
    module.refusals["GET_LO_CAPABILITY"] = 3
    ret = udc.getUDFreqLimit()
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR, "FW return error: 3:_SPIRet.SPI_RET_ERROR")
    assert udc._ud_limit_dict == FULL


def test_injection_lo_and_the_retired_recommendation(udc, module):
    ret = udc.getInjectionLO(28000000, 2000000)
    assert ret.RetData == {"LSI": 26000000.0, "HSI": 30000000.0}
    assert all(type(v) is float for v in ret.RetData.values())
    assert udc.getInjectionLO(2000000, 3000000.5).RetData == {"LSI": -1000000.5, "HSI": 5000000.5}
    old = udc.getRecommendLO(1, 2, 3)
    assert (old.RetCode, old.RetMsg) == (RetCode.ERROR_METHOD_NOT_SUPPORT,
                                         "getRecommendLO is deprecated")
    with pytest.raises(TypeError):
        udc.getInjectionLO("28", 2)
    assert module.received == []


def test_set_ud_freq_with_a_harmonic_warns_and_still_sends(udc, module, caplog):
    ret = udc.setUDFreq(24000000, 27000000, 3000000)
    assert str(ret) == ("[RetType] WARNING_HARMONIC, Harmonic warning <LO:24000000,IF:3000000> "
                        "by IF range: (2880000.0, 3120000.0)")
    assert ret.RetData is True
    assert module.lo_freq == 24000000000
    assert module.received == [("SET_LO_FREQ", "24000000000")]
    assert f"[{SN}] Set freq to FW: OK" in messages(caplog, logging.INFO)


def test_set_ud_freq_checks_the_equation_unless_forced(udc, module, caplog):
    ret = udc.setUDFreq(25000000, 28000000, 3000000)
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.OK, None, None)
    assert udc.setUDFreq(31000000, freq_rf=28000000, freq_if=3000000).RetCode is RetCode.OK
    module.received.clear()
    refused = udc.setUDFreq(26000000)
    assert (refused.RetCode, refused.RetMsg) == (RetCode.ERROR_FREQ_EQUATION,
                                                 "Frequency equation error !")
    assert module.received == []
    assert "Frequency equation error !" in messages(caplog, logging.ERROR)
    forced = udc.setUDFreq(freq_ud=26000000, forceSend=True)
    assert forced.RetCode is RetCode.OK and module.lo_freq == 26000000000
    # Forced, a frequency with a harmonic is a plain success: no check runs.
    assert udc.setUDFreq(24000000, forceSend=True).RetData is None


def test_a_refused_frequency_comes_back_unchanged(udc, module):
    module.refusals["SET_LO_FREQ"] = 3
    ret = udc.setUDFreq(25000000, 28000000, 3000000)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR, "FW return error: 3:_SPIRet.SPI_RET_ERROR")
    assert module.lo_freq == 24000000000


@pytest.mark.parametrize("freq_if, found", [
    (3120000, True), (3120001, False), (2880000, True), (3000000, True), (4000000, False),
])
def test_harmonic_windows_include_their_bounds(udc, freq_if, found):
    ret = udc.getHarmonic(24000000, freq_if, 100000)
    assert (ret.RetCode, ret.RetData) == (RetCode.OK, found)
    assert (ret.RetMsg is not None) == found


@pytest.mark.parametrize("reply, code, data", [
    ("24000000000", RetCode.OK, {"UDFreq": 24000000.0, "RFFreq": 0, "IFFreq": 0}),
    ("", RetCode.OK, {"UDFreq": 0, "RFFreq": 0, "IFFreq": 0}),
    ("GHz", RetCode.ERROR_CMD, None),
    ("99999999999999999999", RetCode.OK, {"UDFreq": 1e17, "RFFreq": 0, "IFFreq": 0}),
])
def test_get_ud_freq(udc, module, caplog, reply, code, data):
    module.replies["GET_LO_FREQ"] = reply
    ret = udc.getUDFreq()
    assert (ret.RetCode, ret.RetData) == (code, data)
    if code is RetCode.ERROR_CMD:
        assert ret.RetMsg == "Exception"
        (record,) = [r for r in caplog.records if r.levelno == logging.ERROR]
        assert record.getMessage().startswith("Exception")
    else:
        assert type(ret.RetData["UDFreq"]) is type(data["UDFreq"])


def test_ud_freq_follows_the_module(udc, module):
    assert udc.setUDFreq(27500000.9, forceSend=True).RetCode is RetCode.OK
    assert module.lo_freq == 27500000900
    assert udc.getUDFreq().RetData["UDFreq"] == 27500000.9


# A module busy after each set (relocking, saving to flash) answers header 0x0000 and ignores
# what is written meanwhile. Rows: seconds busy, the link's time-out (None: its own),
# whether every set is taken and answered OK.
BUSY_MODULES = {
    "never busy": (0.0, None, True),
    "busy through the read tries": (0.035, None, True),
    "busy past the read tries": (0.06, None, True),
    "busy for long": (0.4, None, True),
    "busy past the time-out": (0.3, 0.1, False),
}


@pytest.mark.parametrize("busy, timeout, all_taken", BUSY_MODULES.values(),
                         ids=BUSY_MODULES.keys())
def test_a_module_busy_after_a_set_answers_each_command_for_itself(udc, module, link, busy,
                                                                  timeout, all_taken):
    module.busy_after_set = busy
    link.setConnTimeout(timeout)
    freqs_khz = [20000000 + 250000 * i for i in range(30)]
    rets = [udc.setUDFreq(f, forceSend=True) for f in freqs_khz]
    results = [ret.RetCode for ret in rets]

    taken = [int(arg) // 1000 for word, arg in module.received if word == "SET_LO_FREQ"]
    answered_ok = [f for f, code in zip(freqs_khz, results) if code is RetCode.OK]
    # Never OK for a set the module did not run; OK for each it ran, given time to answer.
    assert set(answered_ok) <= set(taken)
    if all_taken:
        assert answered_ok == taken == freqs_khz
    else:
        assert answered_ok == [] and taken and module.ignored
        assert all(ret.RetMsg.startswith("USB module still busy after 0.1 s: ") for ret in rets)
    module.busy_after_set = 0.0
    assert udc.getUDFreq().RetData["UDFreq"] == taken[-1] == module.lo_freq // 1000


@pytest.mark.parametrize("raw, transformed", [
    (0, 0), (1, 1), (16, 0), (17, -1), (18, -2), (31, -15), (32, 32), (48, -32), (-1, 17),
    ([0, 17, 1], [0, -1, 1]),
    # Past 64 bits the bit is read as Python's & reads it, and the difference grows.
    (2**64 + 17, -2**64 - 1), (2**64, 2**64), (-2**63 - 1, 2**63 + 17), (2**63 - 16, 32 - 2**63),
    (-2**63 + 16, 2**63), ([2**70 + 16, 2**70], [-2**70, 2**70]),
])
def test_status_transform(udc, raw, transformed):
    assert udc._transformFWState(raw) == transformed


@pytest.mark.parametrize("state, converted", [
    ("17", -1), (17, -1), ("0,17,1", [0, -1, 1]), (" 1 ", 1), (True, True),
    ("0,%d" % (2**64 + 17), [0, -2**64 - 1]),
])
def test_status_conversion(udc, state, converted):
    assert udc._convertUDState(state) == converted


@pytest.mark.parametrize("state", ["", "0,,1", "x"])
def test_status_conversion_refuses_what_is_no_integer(udc, state):
    with pytest.raises(ValueError):
        udc._convertUDState(state)


def test_state_of_all_items_and_the_cached_source(udc, module):
    ret = udc.getUDState()
    assert ret.RetData == {"SYSTEM": RVM_SYS.NORMAL, "PLO_LOCK": UD_PLO.LOCK,
                           "REF_LOCK": UD_REF.INTERNAL}
    module.system, module.plo_lock, module.ref_lock = 17, 17, 1
    ints = udc.getUDState(RVMState.ALL, True)
    assert ints.RetData == {"SYSTEM": -1, "PLO_LOCK": -1, "REF_LOCK": 1}
    assert udc._ref["source"] is UD_REF.EXTERNAL
    module.replies["GET_ALL_STATUS"] = "0,0,17,5"
    assert udc.getUDState(int(RVMState.ALL.value)).RetData["REF_LOCK"] is UD_REF.UNLOCK
    assert module.words_received() == ["GET_ALL_STATUS"] * 3
    module.replies["GET_ALL_STATUS"] = "0,0"
    with pytest.raises(IndexError):
        udc.getUDState()
    assert udc._ref["source"] is UD_REF.UNLOCK


def test_state_items_are_read_in_a_fixed_order(udc, module):
    module.ref_lock = 17
    ret = udc.getUDState(RVMState.REF_LOCK | RVMState.SYSTEM)
    assert ret.RetData == {"SYSTEM": RVM_SYS.NORMAL, "REF_LOCK": UD_REF.UNLOCK}
    assert list(ret.RetData) == ["SYSTEM", "REF_LOCK"]
    assert module.words_received() == ["GET_SYS_STATUS", "GET_REF_STATUS"]
    module.received.clear()
    module.plo_lock = 17
    assert udc.getUDState(RVMState.PLO_LOCK).RetData == {"PLO_LOCK": UD_PLO.UNLOCK}
    empty = udc.getUDState(RVMState(0))
    assert (empty.RetCode, empty.RetData) == (RetCode.OK, {})
    assert module.words_received() == ["GET_LO_STATUS"]


def test_a_failed_state_item_stops_the_reading(udc, module):
    module.refusals["GET_SYS_STATUS"] = 3
    module.ref_lock = 1
    ret = udc.getUDState(RVMState.SYSTEM | RVMState.REF_LOCK)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR, "FW return error: 3:_SPIRet.SPI_RET_ERROR")
    assert module.words_received() == ["GET_SYS_STATUS"]
    assert udc._ref["source"] is UD_REF.INTERNAL
    with pytest.raises(ValueError):
        udc.getUDState(8)
    module.refusals.clear()
    for reply in ("2", str(2**64), str(-2**63 - 1)):
        module.replies["GET_SYS_STATUS"] = reply
        with pytest.raises(ValueError, match="is not a valid RVM_SYS"):
            udc.getUDState(RVMState.SYSTEM)


def test_frames_on_the_wire(udc, module, bench):
    bench.transfers.clear()
    assert udc._queryDevType().RetData == 23
    frames = [data for _, data, _ in bench.transfers]
    assert frames == [b"\x01\x02" + bytes(32), b"\x00\x2f" + bytes(36)]
    module.replies["GET_DEVICE_TYPE"] = "99999999999999999999"
    assert udc._queryDevType().RetData == 10**20 - 1
    module.replies["GET_DEVICE_TYPE"] = "23x"
    bad = udc._queryDevType()
    assert bad.RetCode is RetCode.ERROR_SEND_CMD and "23x" in bad.RetMsg


@pytest.mark.parametrize("cmd, code", [
    ("REBOOT", RetCode.ERROR_CMD),
    ("SET_LO_FREQ " + "1" * 33, RetCode.ERROR_CMD_PARAM),
    ("SET_LO_FREQ \u00b5", RetCode.ERROR_CMD_PARAM),
])
def test_lines_without_a_frame_are_refused_before_sending(udc, bench, cmd, code):
    bench.transfers.clear()
    ret = udc._sendCMD(cmd, RspType.RSP_STRING)
    assert ret.RetCode is code
    assert bench.transfers == []


def usb_detail(serial, location):
    return {"flags": 2, "type": 10, "id": 0x0403601C, "location": location,
            "serial": serial, "description": b"RVM-4410", "handle": None}


def test_facade_scans_initialises_and_sets_the_frequency(bench, clock, tmp_path):
    from orvcore.QEXPublic import DevInterface
    module = FakeConverter().attach(bench)
    bench.devices = [usb_detail(b"RVMA01", 7)]
    svc = ORVCoreService(working_root=str(tmp_path))
    found = svc.scanDevices(DevInterface.USB)
    assert found.RetData == [SN + ",7,23"]
    assert svc.initDev(SN).RetCode is RetCode.OK
    assert module.words_received() == SET_UP_WORDS
    assert svc.getUDFreqLimit(SN).RetData == FULL
    ret = svc.setUDFreq(SN, 24000000, 27000000, 3000000)
    assert ret.RetCode is RetCode.WARNING_HARMONIC and module.lo_freq == 24000000000
    assert svc.getUDState(SN, returnIntState=True).RetData == {"SYSTEM": 0, "PLO_LOCK": 0,
                                                                "REF_LOCK": 0}
    svc.DeInitDev(SN)


def test_web_mode_sends_text_lines(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    replies = {"QUERY_FW_VERSION": "1.0.0", "GET_LO_CAPABILITY": "6000000000,30000000000",
               "GET_LO_RANGE": "6000000000,30000000000", "GET_ALL_STATUS": "0,0,0",
               "SET_LO_FREQ": "0"}
    calls = []

    def host(sn, payload, rsp_type):
        calls.append(payload)
        return RetType(data=replies.get(str(payload).split(" ")[0].strip(), ""))

    svc = ORVCoreService(web_callback=host, web_client_id="client-1")
    svc.scanDevices(callback=lambda m, i: RetType(data=["RVMW1,0,23"]))
    assert svc.initDev("RVMW1").RetCode is RetCode.OK
    assert svc.setUDFreq("RVMW1", 24000000, forceSend=True).RetCode is RetCode.OK
    assert calls[-1] == "SET_LO_FREQ 24000000000\r\n"
    assert "GET_LO_CAPABILITY\r\n" in calls


def test_a_pickled_converter_keeps_its_records(udc, module):
    import pickle
    module.ref_lock = 1
    udc.getUDState()
    udc.connection = None  # a local link stays with the process
    restored = pickle.loads(pickle.dumps(udc))
    assert restored._ud_limit_dict == FULL and restored._ud_range_dict == FULL
    assert restored._ref == udc._ref and restored._ref["source"] is UD_REF.EXTERNAL
    assert restored._ud_type == udc._ud_type
