"""The power detector's driver against the simulated detector on a pty: its JSON request
lines, initialisation, readings, the calibration cache, and the way back after the detector
restarted (reopen, serial-number check, initialisation, calibrations again)."""

import json
import logging
import pickle

import pytest

import orvcore._orvcore as native
from orvcore.ORVCoreService import ORVCoreService
from orvcore.QEXCommService import _ComPortConn, _webConn
from orvcore.QEXPublic import DevInterface, RetCode
from orvcore.QEXUtils import RetType
from orvcore.qexdev.DevPowerSense import PD
from orvcore.qexdev.device import DevInitState

from serial_detector import STATUS, SerialDetector

SN = "PD-24010001"
CH340 = "USB VID:PID=1A86:7523 LOCATION=1-1.2:1.0"
CALI = {"20GHz": {"lowPower": -36, "lowVolt": 40.46, "highPower": -5, "highVolt": 936.36},
        "30GHz": {"lowPower": -36, "lowVolt": 83.81, "highPower": -5, "highVolt": 979.71}}
SN_QUERY = '{"CmdId": 3, "Data": [""]}'
INIT = '{"CmdId": 0, "Data": [""]}'
LOST = "Detect PD not cennected, trying to reconnect and re-init & re-cali"


def line(cmd_id, data):
    return json.dumps({"CmdId": cmd_id, "Data": [data]})


def raw_reply(code, data=None):
    body = {"RetCode": code.value}
    if data is not None:
        body["RetData"] = data
    return (json.dumps(body) + "\r\n").encode()


def messages(caplog, level=None):
    return [r.getMessage() for r in caplog.records
            if r.name == "QEXDevice" and (level is None or r.levelno == level)]


@pytest.fixture
def detector():
    # Every opening restarts the detector, as DTR does on the real one.
    with SerialDetector(sn=SN) as d:
        d.restart_on_open = True
        yield d


@pytest.fixture
def pd(detector, clock, caplog):
    """An initialised driver over an open link, calibrated for CALI."""
    caplog.set_level(logging.DEBUG)
    conn = _ComPortConn(detector.port)
    assert conn.initConnection(reboot=True)
    driver = PD(SN, detector.port, -2, conn)
    assert driver._instanceInit().RetCode is RetCode.OK
    assert driver.setCaliConfig(dict(CALI)).RetCode is RetCode.OK
    detector.received.clear()
    detector.calibrations.clear()
    caplog.clear()
    yield driver
    conn.closeConnection()


def test_construction_takes_four_values_and_fills_four_json_entries(caplog):
    caplog.set_level(logging.DEBUG)
    for values in (("PD-1", "/dev/ttyUSB0", -2), ("PD-1", "/dev/ttyUSB0", -2, None, None)):
        with pytest.raises(ValueError) as failure:
            PD(*values)
        assert str(failure.value) == "PD init requires 4 parameters: sn, address, devtype, connection"
    caplog.clear()
    pd = PD("PD-1", "/dev/ttyUSB0", -2, None)
    assert PD.__module__ == "orvcore.qexdev.DevPowerSense"
    assert pd._PD__cali_cache == {}
    assert pd._dev_interface is DevInterface.COMPORT and pd._dev_state is DevInitState.ST_COMM
    table = {name: word for name, (word, _) in pd._cmd_list.items()}
    assert table == {"initPdDev": INIT, "_querySN": SN_QUERY,
                     "_qHWVer": '{"CmdId": 1, "Data": [""]}', "_qFWVer": '{"CmdId": 2, "Data": [""]}'}
    assert messages(caplog) == [f"GenCmd: {word}" for word in table.values()] + ["DevPowerSense init"]


@pytest.mark.parametrize("cmd_id, data", [
    (4, 28), (5, 28.0), (4, 1e-05), (5, -0.0), (6, {"20GHz": {"lowVolt": 40.46}, 7: None}),
    (4, "28\r\n" + INIT), (4, "µ GHz \U0001F600"), (4, True), (2**40, [1, "a"]),
])
def test_request_lines_are_what_json_dumps_writes(cmd_id, data):
    pd = PD("PD-1", "/dev/ttyUSB0", -2, None)
    assert pd._PD__genCmd(cmd_id, data) == json.dumps({"CmdId": cmd_id, "Data": [data]})
    assert pd._PD__genCmd(0) == INIT


def test_initialisation_outcomes(detector, clock, caplog):
    caplog.set_level(logging.DEBUG)
    conn = _ComPortConn(detector.port)
    assert conn.initConnection(reboot=True)
    conn.setConnTimeout(0.05)
    cases = [(raw_reply(RetCode.OK, [1]), RetCode.OK, DevInitState.ST_INIT_OK),
             (raw_reply(RetCode.ERROR_CMD, [0]), RetCode.OK, DevInitState.ST_INIT_OK),
             (raw_reply(RetCode.ERROR_CMD, [1]), RetCode.ERROR_CMD, DevInitState.ST_COMM),
             (None, RetCode.ERROR_SEND_CMD, DevInitState.ST_COMM)]  # no answer at all
    for reply, code, state in cases:
        pd = PD(SN, detector.port, -2, conn)
        detector.replies.extend([reply] * 3)
        ret = pd._instanceInit(is_custom_calibration=True)
        assert (ret.RetCode, pd._dev_state) == (code, state), reply
        detector.replies.clear()
    assert messages(caplog, logging.INFO).count(f"Device {SN} init done") == 2
    conn.closeConnection()

    class Raising:
        def sendCmd(self, *args, **kwargs):
            raise OSError("port vanished")
    ret = PD(SN, detector.port, -2, Raising())._instanceInit()
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_DEV_NOT_INIT,
                                         "Exception during init state: ST_COMM")
    assert messages(caplog, logging.ERROR)[-1] == ret.RetMsg
    assert [r for r in caplog.records if r.getMessage() == ret.RetMsg][-1].exc_info


@pytest.mark.parametrize("volts, expected", [
    (0.512, 512.0), (1, 1000), (-1000, -1000000),
    # Past 64 bits, before or after scaling, the product is exact as int * 1000 gives it.
    (2**63 // 1000 + 1, (2**63 // 1000 + 1) * 1000), (10**20 - 1, (10**20 - 1) * 1000),
    (2**64, 2**64 * 1000), (-2**63 - 1, (-2**63 - 1) * 1000),
])
def test_voltage_is_scaled_to_millivolts(pd, detector, reading_locale, volts, expected):
    detector.voltage = volts
    ret = pd.getVoltageValue(28)
    assert (ret.RetCode, ret.RetData, type(ret.RetData)) == (RetCode.OK, expected, type(expected))
    assert detector.received == ['{"CmdId": 4, "Data": [28]}']


@pytest.mark.parametrize("operation, value, code, msg", [
    ("getVoltageValue", 0, RetCode.ERROR_PD_SOURCE, "Please connect the signal source"),
    ("getVoltageValue", 0.0, RetCode.ERROR_PD_SOURCE, "Please connect the signal source"),
    ("getPowerValue", -1000, RetCode.ERROR_PD_CALI, "Please calibrate PD"),
    ("getPowerValue", 0, RetCode.OK, None),
    ("getPowerValue", -17.4, RetCode.OK, None),
    ("getPowerValue", 10**20 - 1, RetCode.OK, None),
    ("getPowerValue", -2**63 - 1, RetCode.OK, None),
])
def test_reading_sentinels(pd, detector, operation, value, code, msg):
    detector.voltage = detector.power = value
    ret = getattr(pd, operation)(28.0)
    assert (ret.RetCode, ret.RetMsg) == (code, msg)
    assert ret.RetData == (value if code is RetCode.OK else None)
    assert detector.received[-1].startswith('{"CmdId": ') and detector.received[-1].endswith("[28.0]}")


@pytest.mark.parametrize("reply, code, msg, data", [
    (raw_reply(RetCode.ERROR_CMD, [0]), RetCode.ERROR_CMD, None, 0),  # as it came, unscaled
    (raw_reply(RetCode.OK, [1, 2]), RetCode.ERROR_SEND_CMD, "PD reply carries no reading", None),
    (raw_reply(RetCode.OK, ["0.5"]), RetCode.ERROR_SEND_CMD, "PD reply carries no reading", None),
    (raw_reply(RetCode.OK, [True]), RetCode.ERROR_SEND_CMD, "PD reply carries no reading", None),
    # json.loads refuses text after a NUL ("Extra data"): no line that is no JSON is an answer.
    (raw_reply(RetCode.OK, [1])[:-2] + b'\x00{"RetCode": 0}\r\n', RetCode.ERROR_SEND_CMD,
     'ComPort unknown exception for: {"CmdId": 4, "Data": [28]}\r\n', None),
])
def test_replies_that_are_no_reading(pd, detector, reply, code, msg, data):
    detector.replies.append(reply)
    ret = pd.getVoltageValue(28)
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (code, msg, data)


@pytest.mark.parametrize("reopen", [False, True])
def test_a_second_result_line_answers_no_later_command(pd, detector, reopen):
    detector.replies.append(raw_reply(RetCode.OK, [1]) + raw_reply(RetCode.OK, [2]))
    assert pd.getVoltageValue(28).RetData == 1000
    detector.voltage = 0.5
    if reopen:  # the reading first recovers the link: reopen, identity, init, calibrations
        pd.connection.closeConnection()
    ret = pd.getVoltageValue(28)
    assert (ret.RetCode, ret.RetData) == (RetCode.OK, 500)


def test_calibrations_are_cached_and_sent_whole(pd, detector, caplog):
    cache = pd._PD__cali_cache
    assert list(cache) == ["20GHz", "30GHz"]
    cache.clear()  # a copy: the driver's cache stays
    newer = {"lowPower": -30, "lowVolt": 50.0, "highPower": -4, "highVolt": 900.0}
    ret = pd.setCaliConfig({"40GHz": newer, "20GHz": newer})
    assert (ret.RetCode, ret.RetData) == (RetCode.OK, None)
    assert "setCaliConfig return: [RetType] OK" in messages(caplog, logging.INFO)
    assert pd.setCaliConfig({}).RetData is None
    assert detector.received == [line(6, {"40GHz": newer, "20GHz": newer}), '{"CmdId": 6, "Data": [{}]}']
    assert list(pd._PD__cali_cache.items()) == [
        ("20GHz", newer), ("30GHz", CALI["30GHz"]), ("40GHz", newer)]

    detector.refused_frequencies = {"50GHz"}
    refused = pd.setCaliConfig({"50GHz": newer})
    assert (refused.RetCode, refused.RetMsg, refused.RetData) == (
        RetCode.ERROR_PD_CALI, "Calibration refused", None)
    assert "50GHz" in pd._PD__cali_cache  # cached though refused
    for bad in (None, [("20GHz", newer)], "20GHz"):
        with pytest.raises(TypeError):
            pd.setCaliConfig(bad)
    assert len(detector.received) == 3 and len(pd._PD__cali_cache) == 4


def test_the_part_example_goes_out_byte_for_byte(detector, clock):
    conn = _ComPortConn(detector.port)
    assert conn.initConnection(reboot=True)
    pd = PD(SN, detector.port, -2, conn)
    pd.setCaliConfig(CALI)
    assert detector.received == [
        '{"CmdId": 6, "Data": [{"20GHz": {"lowPower": -36, "lowVolt": 40.46, "highPower": -5, '
        '"highVolt": 936.36}, "30GHz": {"lowPower": -36, "lowVolt": 83.81, "highPower": -5, '
        '"highVolt": 979.71}}]}']
    conn.closeConnection()


def test_a_lost_link_is_recovered_before_the_reading(pd, detector, caplog):
    pd.connection.closeConnection()
    ret = pd.getPowerValue(28.0)
    assert (ret.RetCode, ret.RetData) == (RetCode.OK, -17.4)  # calibrated again
    assert LOST in messages(caplog, logging.INFO)
    assert detector.restarts == 2
    assert detector.received == [SN_QUERY, INIT, line(6, {"20GHz": CALI["20GHz"]}),
                                 line(6, {"30GHz": CALI["30GHz"]}), line(5, 28.0)]
    assert pd._dev_state is DevInitState.ST_INIT_OK and list(pd._PD__cali_cache) == list(CALI)


def refuse_first_calibration(detector):
    detector.refused_frequencies = {"20GHz"}


def refuse_init(detector):
    detector.refuse_init = True


def swap_detector(detector):
    detector.sn_after_restart = "PD-24019999"


@pytest.mark.parametrize("fault, code, msg, sent, state", [
    (refuse_first_calibration, RetCode.ERROR_PD_CALI, "Please calibrate PD",
     [SN_QUERY, INIT, line(6, {"20GHz": CALI["20GHz"]})], DevInitState.ST_INIT_OK),
    (refuse_init, RetCode.ERROR_DEV_NOT_INIT, "Init refused", [SN_QUERY, INIT],
     DevInitState.ST_DEV_INIT),
    (swap_detector, RetCode.ERROR_COMM_INIT, f"ComPort device is not {SN}", [SN_QUERY],
     DevInitState.ST_INIT_OK),
])
def test_recovery_stops_at_the_first_failure(pd, detector, fault, code, msg, sent, state):
    fault(detector)
    pd.connection.closeConnection()
    ret = pd.getVoltageValue(28)
    assert (ret.RetCode, ret.RetMsg) == (code, msg)
    assert detector.received == sent  # never the reading
    assert pd._dev_state is state


def test_swapped_detector_leaves_the_link_closed(pd, detector):
    swap_detector(detector)
    pd.connection.closeConnection()
    pd.getVoltageValue(28)
    assert pd.connection.getConnAvailable() is False
    assert detector.calibrations == []


def test_recovery_without_a_port(pd, detector):
    pd.connection.closeConnection()
    with detector.busy():
        ret = pd.getVoltageValue(28)
        assert (ret.RetCode, ret.RetMsg) == (
            RetCode.ERROR_COMM_INIT, "ComPort connection init failed, please check ComPort status")
        assert pd._dev_state is DevInitState.ST_INIT_OK
        reboot = pd._reboot()
        assert (reboot.RetCode, reboot.RetMsg) == (RetCode.ERROR, "Reboot failed")
        assert pd._dev_state is DevInitState.ST_COMM
    assert detector.received == []


def test_reboot_restarts_and_calibrates_again(pd, detector):
    assert pd._reboot().RetCode is RetCode.OK
    assert detector.restarts == 2
    assert detector.calibrations == [{"20GHz": CALI["20GHz"]}, {"30GHz": CALI["30GHz"]}]
    refuse_init(detector)
    ret = pd._reboot()
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR, "Reboot failed")
    assert pd._dev_state is DevInitState.ST_DEV_INIT


def test_web_mode_reads_without_a_check_and_cannot_reboot():
    calls = []

    def host(sn, cmd, rsp):
        calls.append(cmd)
        return RetType(data=0.25)
    pd = PD(SN, "", -2, _webConn(SN, host, "client-1"))
    assert pd.is_web_mode
    assert pd.getVoltageValue(28).RetData == 250.0
    ret = pd._reboot()
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR, "Reboot failed")
    assert calls == ['{"CmdId": 4, "Data": [28]}\r\n']


def test_cache_survives_a_failed_send_and_pickling():
    pd = PD(SN, "/dev/ttyUSB0", -2, None)
    with pytest.raises(AttributeError):
        pd.setCaliConfig({"20GHz": CALI["20GHz"]})
    again = pickle.loads(pickle.dumps(pd))
    assert again._PD__cali_cache == {"20GHz": CALI["20GHz"]}


def test_facade_scans_initialises_and_reads_by_name(detector, clock, tmp_path, monkeypatch, caplog):
    monkeypatch.chdir(tmp_path)
    caplog.set_level(logging.DEBUG)
    native.testing.use_serial_ports([(detector.port, "USB Serial", CH340)], timeout_scale=0.3)
    try:
        svc = ORVCoreService()
        assert svc.scanDevices(DevInterface.COMPORT).RetData == [f"{SN},{detector.port},-2"]
        assert svc.initDev(SN).RetCode is RetCode.OK
        assert f"Device {SN} init done" in messages(caplog, logging.INFO)
        assert svc.getVoltageValue(SN, 28).RetData == 512.0
        assert svc.queryFWVer(SN).RetData == detector.fw_version  # the base's query, in JSON
        assert svc.getPowerValue(sn=SN, freq=28.0).RetCode is RetCode.ERROR_PD_CALI
        assert svc.setCaliConfig(SN, CALI).RetCode is RetCode.OK
        assert svc.getPowerValue(SN, 28.0).RetData == -17.4
        svc.DeInitDev(SN)
    finally:
        native.testing.use_serial_ports(None)


def test_a_sweep_with_a_status_line_before_each_reading(pd, detector):
    # The detector reports its temperature as it measures: every reading is its own frequency's.
    detector.ahead = [STATUS]
    detector.answer_delay = 0.005
    detector.voltage = lambda ghz: ghz / 1000
    readings = [pd.getVoltageValue(ghz).RetData for ghz in range(20, 40)]
    assert readings == [float(ghz) for ghz in range(20, 40)]
    assert detector.received == [line(4, ghz) for ghz in range(20, 40)]
