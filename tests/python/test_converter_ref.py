"""The converter module's reference clock against the simulated module: the configuration
index read back and set, the source switch with its lock wait, and the internal reference's
output."""

import logging
import math

import pytest

from orvcore.ORVCoreService import ORVCoreService
from orvcore.QEXPublic import DevInterface, RetCode, UD_REF
from orvcore.qexdev.DevFreqShifter import _Ref_Type

from converter_fixtures import SN, make, messages  # noqa: F401

INTERNAL, EXTERNAL = UD_REF.INTERNAL, UD_REF.EXTERNAL
OK_EMPTY = (RetCode.OK, None, None)
TIMEOUT_TEXT = "Reference source changing timeout for %1.1fs"


def outcome(ret):
    return ret.RetCode, ret.RetMsg, ret.RetData


def sets_sent(module):
    return [arg for word, arg in module.received if word == "SET_REF_CONFIG"]


def polls(module):
    return module.words_received().count("GET_REF_STATUS")


def pauses(clock):
    return [s for s in clock.sleeps if s == 0.3]


@pytest.mark.parametrize("index, listed, source, freq, log_end, full", [
    (0, [0, 0], INTERNAL, 0, "not output", (False, 0)),
    (1, [0, 1], INTERNAL, 10000, "output 10000kHz", (True, 10000)),
    (2, [0, 2], INTERNAL, 100000, "output 100000kHz", (True, 100000)),
    (3, [1, 0], EXTERNAL, 10000, "accept 10000kHz", (False, 10000)),
    # The module may report the 100 MHz input the driver does not offer to set.
    (4, [1, 1], EXTERNAL, 100000, "accept 100000kHz", (False, 100000)),
])
def test_configuration_index_reads_back(udc, module, caplog, index, listed, source, freq,
                                        log_end, full):
    module.ref_config = index
    assert outcome(udc._getRefConfigList()) == (RetCode.OK, None, listed)
    ret = udc.getRefConfig()
    assert outcome(ret) == (RetCode.OK, None, {"source": source, "freq": freq})
    assert list(ret.RetData) == ["source", "freq"]
    assert messages(caplog, logging.INFO) == [
        "Get reference source from config: %s, and %s" % (source, log_end)]
    # The frequency read back is recorded for its source; no output means nothing recorded.
    recorded = {"INTERNAL": 10000, "EXTERNAL": 10000}
    if freq:
        recorded[source.name] = freq
    assert {name: udc._ref[name]["freq"] for name in recorded} == recorded
    assert udc.getRefConfig(True).RetData == {"source": source.value, "freq": freq}
    status = udc.getFullRefSourceStatus()
    assert status.RetData == {"source": source, "output": full[0], "freq": full[1]}
    assert list(status.RetData) == ["source", "output", "freq"]
    assert module.words_received() == ["GET_REF_CONFIG"] * 4
    assert sets_sent(module) == []


@pytest.mark.parametrize("reply", ["5", "x", "", "-1", str(2**64), str(-2**63 - 1)])
def test_an_unreadable_configuration_raises(udc, module, reply):
    module.replies["GET_REF_CONFIG"] = reply
    for read in (udc._getRefConfigList, udc.getRefConfig, udc.getFullRefSourceStatus,
                 udc.getOutputReference):
        with pytest.raises(ValueError):
            read()
    with pytest.raises(ValueError):
        udc.setOutputReference(False)
    assert sets_sent(module) == []


def test_a_refused_configuration_read_is_returned(udc, module):
    module.refusals["GET_REF_CONFIG"] = 3
    for ret in (udc._getRefConfigList(), udc.getRefConfig(), udc.getFullRefSourceStatus(),
                udc.getOutputReference(), udc.setOutputReference(True, 10000)):
        assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR,
                                             "FW return error: 3:_SPIRet.SPI_RET_ERROR")
    assert sets_sent(module) == [] and udc._ref_internal["output"] is False


def test_frequency_lists_and_their_check(udc, module):
    assert udc.getRefFrequencyList(INTERNAL).RetData == [10000, 100000]
    assert udc.getRefFrequencyList(0).RetData == [10000, 100000]
    assert udc.getRefFrequencyList(EXTERNAL).RetData == [10000]
    assert udc.getRefFrequencyList(1).RetData == [10000]
    for source, error in (("INTERNAL", ValueError), (7, ValueError), (UD_REF.UNLOCK, KeyError)):
        with pytest.raises(error):
            udc.getRefFrequencyList(source)
    check = udc._UDConverter__checkSupportedRef
    assert outcome(check("INTERNAL", 100000)) == (RetCode.OK, None, 2)
    assert udc._ref_internal["freq"] == 100000
    assert outcome(check("INTERNAL", 10000.0)) == (RetCode.OK, None, 1)
    assert type(udc._ref_internal["freq"]) is float  # recorded as the caller gave it
    refused = check("EXTERNAL", 100000)
    assert outcome(refused) == (RetCode.ERROR_FREQ_RANGE,
                                "EXTERNAL reference source freq is not supported!", None)
    assert udc._ref_external["freq"] == 10000
    for name in ("source", "UNLOCK", 0):
        with pytest.raises(KeyError):
            check(name, 10000)
    assert module.received == []


@pytest.mark.parametrize("source, freq, member", [
    (EXTERNAL, 0, _Ref_Type.INTERNAL),
    (INTERNAL, 50000, _Ref_Type.INTERNAL_OUT_10M),
    (INTERNAL, 100000, _Ref_Type.INTERNAL_OUT_100M),
    (EXTERNAL, 10000, _Ref_Type.EXTERNAL_IN_10M),
    (EXTERNAL, 100000, _Ref_Type.EXTERNAL_IN_100M),
    (1, 10000, _Ref_Type.INTERNAL_OUT_10M),
])
def test_source_and_frequency_give_the_configuration(udc, source, freq, member):
    assert udc._convertToRefEnum(source, freq) is member


def test_set_ref_config_sends_only_known_indexes(udc, module):
    assert outcome(udc._setRefConfig(INTERNAL, 3)) == (RetCode.OK, None, 0)
    assert module.received == [("SET_REF_CONFIG", "3")] and module.ref_config == 3
    module.received.clear()
    for index, error in (("3", TypeError), (_Ref_Type.EXTERNAL_IN_10M, TypeError),
                         (5, ValueError), (-1, ValueError)):
        with pytest.raises(error):
            udc._setRefConfig(EXTERNAL, index)
    assert module.received == []
    module.refusals["SET_REF_CONFIG"] = 3
    assert udc._setRefConfig(EXTERNAL, 0).RetCode is RetCode.ERROR


@pytest.mark.parametrize("args, sent, code, log", [
    ((INTERNAL,), ["0"], RetCode.OK, "INTERNAL: 0kHz"),
    ((INTERNAL, 100000.9), ["0"], RetCode.OK, "INTERNAL: 100000kHz"),
    ((EXTERNAL, 10000), ["3"], RetCode.OK, "EXTERNAL: 10000kHz"),
    ((1, 10000.0, 0.0), ["3"], RetCode.OK, "EXTERNAL: 10000kHz"),
    ((EXTERNAL,), [], RetCode.ERROR_FREQ_RANGE, "EXTERNAL: 0kHz"),
    ((EXTERNAL, 100000), [], RetCode.ERROR_FREQ_RANGE, "EXTERNAL: 100000kHz"),
])
def test_switch_without_waiting(udc, module, caplog, args, sent, code, log):
    ret = udc.setRefSource(*args)
    assert ret.RetCode is code
    if code is RetCode.OK:
        assert outcome(ret) == OK_EMPTY
    else:
        assert ret.RetMsg == "EXTERNAL reference source freq is not supported!"
    assert sets_sent(module) == sent and polls(module) == 0
    assert messages(caplog, logging.INFO) == ["Setting reference source to UD_REF." + log]
    # The switch leaves the cached lock alone until the state is read again.
    assert udc._ref["source"] is INTERNAL


def test_switching_to_internal_turns_a_configured_output_off(udc, module):
    module.ref_config = 2
    assert udc.setRefSource(INTERNAL, 100000).RetCode is RetCode.OK
    assert module.ref_config == 0


@pytest.mark.parametrize("args, error", [
    (("EXTERNAL", 10000), ValueError),
    ((5, 10000), ValueError),
    ((UD_REF.UNLOCK, 10000), ValueError),
    ((EXTERNAL, 10000, math.nan), ValueError),
    ((EXTERNAL, 10000, math.inf), ValueError),
    ((EXTERNAL, 10000, -math.inf), ValueError),
    ((EXTERNAL, 10000, "3"), TypeError),
    ((EXTERNAL, "10000"), TypeError),
    ((INTERNAL, math.nan), ValueError),
])
def test_switch_refuses_bad_arguments_before_sending(udc, module, args, error):
    with pytest.raises(error):
        udc.setRefSource(*args)
    assert module.received == []


@pytest.mark.parametrize("timeout, polled, shown", [
    (0.1, 2, 0.3), (0.3, 2, 0.3), (0.5, 3, 0.6), (0.9, 5, 1.2), (1, 5, 1.2), (1.8, 7, 1.8),
    (2, 8, 2.1), (3, 11, 3.0), (5, 18, 5.1), (10, 35, 10.2), (-1, 1, 0.0),
])
def test_lock_wait_without_a_signal_times_out(udc, module, clock, caplog, timeout, polled,
                                              shown):
    module.external_signal = False
    ret = udc.setRefSource(EXTERNAL, 10000, timeout)
    assert outcome(ret) == (RetCode.ERROR_REF_CHANGE, TIMEOUT_TEXT % shown, None)
    assert polls(module) == polled and len(pauses(clock)) == polled - 1
    assert sets_sent(module) == ["3"] and module.ref_config == 3
    assert not any("successfully" in m for m in messages(caplog))
    assert udc._ref["source"] is INTERNAL and udc._ref_internal["output"] is False


def test_three_seconds_end_with_the_decimal_elapsed_time(udc, module, clock):
    module.external_signal = False
    ret = udc.setRefSource(EXTERNAL, 10000, 3)
    # Ten pauses summed in double precision would read 2.9999999999999996 and poll once more.
    assert ret.RetMsg == "Reference source changing timeout for 3.0s"
    assert len(pauses(clock)) == 10


@pytest.mark.parametrize("unlocked, polled", [(0, 2), (3, 5)])
def test_lock_wait_confirms_a_steady_lock(udc, module, clock, caplog, unlocked, polled):
    module.unlock_polls = unlocked  # readings of 17 right after the switch only clear the flag
    assert outcome(udc.setRefSource(1, 10000, 3)) == OK_EMPTY
    assert polls(module) == polled and len(pauses(clock)) == polled - 1
    assert messages(caplog, logging.INFO)[-1] == (
        "Reference source changed to UD_REF.EXTERNAL successfully")


def test_lock_wait_back_to_internal(udc, module, clock):
    module.ref_config = 3
    assert outcome(udc.setRefSource(INTERNAL, 0, 1)) == OK_EMPTY
    assert polls(module) == 2


@pytest.mark.parametrize("readings", [
    [None, "1"],        # a failed poll between two readings of the target
    ["1", "0"],         # the target and the other source in turn
    ["17", "1"],        # unlocked and the target in turn
])
def test_lock_wait_needs_two_confirmations_in_a_row(udc, module, clock, readings):
    seen = []

    def alternate(arg):
        seen.append(readings[len(seen) % len(readings)])
        return seen[-1]
    module.handlers["GET_REF_STATUS"] = alternate
    ret = udc.setRefSource(EXTERNAL, 10000, 2)
    assert outcome(ret) == (RetCode.ERROR_REF_CHANGE, TIMEOUT_TEXT % 2.1, None)
    assert len(seen) == 8


def test_a_lock_reading_without_a_member_ends_the_wait(udc, module, clock):
    module.replies["GET_REF_STATUS"] = "5"
    with pytest.raises(ValueError):
        udc.setRefSource(EXTERNAL, 10000, 3)
    assert polls(module) == 1


def test_a_refused_switch_is_returned_without_polling(udc, module):
    module.refusals["SET_REF_CONFIG"] = 3
    ret = udc.setRefSource(EXTERNAL, 10000, 3)
    assert ret.RetCode is RetCode.ERROR and polls(module) == 0
    assert udc._ref_external["freq"] == 10000


@pytest.mark.parametrize("config, signal, expected, freq", [
    (2, True, True, 100000),
    (1, True, True, 10000),
    (0, True, False, 10000),
    # Configured for an external input without its signal: the lock reads internal.
    (3, False, False, 10000),
    (4, False, False, 10000),
])
def test_output_reference_reads_the_configuration(udc, module, caplog, config, signal,
                                                   expected, freq):
    module.ref_config, module.external_signal = config, signal
    assert outcome(udc.getOutputReference()) == (RetCode.OK, None, expected)
    assert module.words_received() == ["GET_REF_STATUS", "GET_REF_CONFIG"]
    assert udc._ref_internal["output"] is expected and udc._ref_internal["freq"] == freq
    info = messages(caplog, logging.INFO)
    assert info[0] == "Get reference source: UD_REF.INTERNAL"
    assert info[1:] == (["Internal reference source output: %dkHz" % freq] if expected else [])


def test_output_reference_with_an_external_lock_is_false(udc, module):
    module.ref_config = 3
    assert outcome(udc.getOutputReference()) == (RetCode.OK, None, False)
    assert module.words_received() == ["GET_REF_STATUS"]
    assert udc._ref["source"] is EXTERNAL


def test_output_reference_goes_on_despite_a_failed_lock_reading(udc, module):
    module.refusals["GET_REF_STATUS"] = 3
    module.ref_config = 1
    assert udc.getOutputReference().RetData is True
    assert udc._ref["source"] is INTERNAL


@pytest.mark.parametrize("args, sent, output, freq", [
    ((True, 100000), ["2"], True, 100000),
    ((True, 10000.0), ["1"], True, 10000.0),
    ((1, 10000), ["1"], True, 10000),
    ((False, 100000), ["0"], False, 10000),
    ((0,), ["0"], False, 10000),
])
def test_set_output_reference(udc, module, caplog, args, sent, output, freq):
    assert outcome(udc.setOutputReference(*args)) == OK_EMPTY
    assert module.words_received() == ["GET_REF_CONFIG", "SET_REF_CONFIG"]
    assert sets_sent(module) == sent
    assert udc._ref_internal["output"] is output and udc._ref_internal["freq"] == freq
    turn = "Turn %s internal reference source output" % ("ON" if output else "OFF")
    assert messages(caplog, logging.INFO)[0] == turn


def test_set_output_reference_needs_a_supported_frequency(udc, module, caplog):
    ret = udc.setOutputReference(True)
    assert outcome(ret) == (RetCode.ERROR_FREQ_RANGE,
                            "INTERNAL reference source freq is not supported!", None)
    assert module.received == [] and udc._ref_internal["output"] is False
    assert messages(caplog, logging.INFO) == ["Turn ON internal reference source output",
                                              "Setting reference source output: 0 kHz"]


def test_set_output_reference_keeps_an_external_source(udc, module, caplog):
    refusal = (RetCode.ERROR_UD_STATE, "Not allow output from external reference source.", None)
    # Locked to the external reference: refused before anything is sent or logged.
    module.ref_config = 3
    udc.getUDState()
    module.received.clear()
    caplog.clear()
    assert outcome(udc.setOutputReference(True, 10000)) == refusal
    assert module.received == [] and messages(caplog) == []
    # Configured for the external input without its signal: the lock reads internal, and
    # the configuration still is not replaced.
    module.external_signal = False
    assert udc.setRefSource(EXTERNAL, 10000).RetCode is RetCode.OK
    udc.getUDState()
    module.received.clear()
    for output in (True, False):
        assert outcome(udc.setOutputReference(output, 100000)) == refusal
    assert sets_sent(module) == [] and module.ref_config == 3
    assert udc._ref_internal["output"] is False


def test_a_failed_output_send_keeps_the_output_flag(udc, module):
    module.refusals["SET_REF_CONFIG"] = 3
    ret = udc.setOutputReference(True, 10000)
    assert ret.RetCode is RetCode.ERROR
    assert udc._ref_internal["output"] is False
    assert udc._ref_internal["freq"] == 10000  # the check recorded it before the send


def test_reference_through_the_facade(bench, clock, tmp_path):
    from fake_converter import FakeConverter
    module = FakeConverter().attach(bench)
    bench.devices = [{"flags": 2, "type": 10, "id": 0x0403601C, "location": 7,
                      "serial": b"RVMA01", "description": b"RVM-4410", "handle": None}]
    svc = ORVCoreService(working_root=str(tmp_path))
    assert svc.scanDevices(DevInterface.USB).RetData == [SN + ",7,23"]
    assert svc.initDev(SN).RetCode is RetCode.OK
    assert svc.setRefSource(SN, EXTERNAL, 10000, timeout=1).RetCode is RetCode.OK
    assert svc.getFullRefSourceStatus(SN).RetData == {"source": EXTERNAL, "output": False,
                                                       "freq": 10000}
    assert svc.getOutputReference(SN).RetData is False
    assert svc._getRefConfigList(SN).RetCode is RetCode.ERROR_METHOD_NOT_FOUND
    svc.DeInitDev(SN)
