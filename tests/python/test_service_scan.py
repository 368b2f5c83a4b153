"""Scanning, the scan table and its queries."""

import logging

import pytest

import service_fakes as fakes
from service_fixtures import DRIVER_TYPE, lines_result, messages
from orvcore.ORVCoreService import ORVCoreService
from orvcore.QEXPublic import DevInterface, RetCode, ScanFilter
from orvcore.QEXUtils import RetType, ScanMode


def test_scan_callback_gets_its_own_result_back_with_normalised_lines(env):
    lines = [" S1 , 10.0.0.2 , 8 \r\n", "S2,10.0.0.3,8,DFU", "S3,10.0.0.4,8,dfu"]
    result = RetType(data=lines)
    asked = []
    svc = ORVCoreService()
    ret = svc.scanDevices(callback=lambda *args: asked.append(args) or result)
    assert ret is result and ret.RetData is lines
    assert lines == ["S1,10.0.0.2,8", "S2,10.0.0.3,8,DFU", "S3,10.0.0.4,8"]
    assert asked == [(ScanMode.SCAN_NORMAL, DevInterface.LAN)] and env.comm.scans == []
    assert svc.getScanInfo().RetData == {
        "S1": ["10.0.0.2", 8, False], "S2": ["10.0.0.3", 8, True], "S3": ["10.0.0.4", 8, False]}
    assert "[_parseScanedResult] DEVICE_TYPE : 8" in messages(env.log, level=logging.DEBUG)


def test_scan_through_the_communication_service(env):
    env.comm.scan_result = lines_result("S1,10.0.0.2,8")
    svc = ORVCoreService()
    assert svc.scanDevices(DevInterface.COMPORT | DevInterface.LAN) is env.comm.scan_result
    assert svc.scanDevices(1).RetData == ["S1,10.0.0.2,8"]
    assert env.comm.scans == [(ScanMode.SCAN_NORMAL, DevInterface.COMPORT | DevInterface.LAN),
                              (ScanMode.SCAN_NORMAL, DevInterface.LAN)]
    with pytest.raises(ValueError):
        svc.scanDevices(8)


@pytest.mark.parametrize("with_callback, left", [(False, []), (True, ["S1"])])
def test_scanning_tears_drivers_down_keeping_only_what_a_host_scan_keeps(
        env, with_callback, left):
    svc = ORVCoreService()
    for sn in ("S1", "S2"):
        assert svc.initDev(sn, "10.0.0." + sn[1], DRIVER_TYPE).RetCode is RetCode.OK
    registered = lambda: [sn for sn in ("S1", "S2")  # noqa: E731
                          if svc.getDeviceConnection(sn).RetCode is RetCode.OK]
    with pytest.raises(TypeError, match="keepDevs"):
        svc.scanDevices(keepDevs=("S1",))
    assert registered() == ["S1", "S2"]
    callback = (lambda mode, interface: lines_result()) if with_callback else None
    svc.scanDevices(callback=callback, keepDevs=["S1"])
    assert registered() == left


def test_failed_scans(env):
    svc = ORVCoreService()
    svc.scanDevices(callback=lambda m, i: lines_result("S1,10.0.0.2,8"))
    before = svc.getScanInfo().RetData

    nothing = RetType(RetCode.ERROR_SCAN, "Can not found any device", [])
    assert svc.scanDevices(callback=lambda m, i: nothing) is nothing
    assert svc.getScanInfo().RetData == before

    partial = RetType(RetCode.ERROR_COMPORT, "port busy", ["S9,10.0.0.9,8"])
    assert svc.scanDevices(callback=lambda m, i: partial) is partial
    assert partial.RetCode is RetCode.ERROR_COMPORT and partial.RetMsg == "port busy"
    assert list(svc.getScanInfo().RetData) == ["S9"]
    assert ("There is some errors while scanning but still found devices in another interface"
            in messages(env.log, level=logging.WARNING))


@pytest.mark.parametrize("bad_line", ["S5 10.0.0.5 8", "S5,10.0.0.5,eight", "", 42])
def test_a_bad_scan_line_is_named_and_left_out(env, bad_line):
    svc = ORVCoreService()
    lines = ["S4,10.0.0.4,8", bad_line, "S6,10.0.0.6,8"]
    ret = svc.scanDevices(callback=lambda m, i: RetType(data=lines))
    assert (ret.RetCode, ret.RetData) == (RetCode.OK, ["S4,10.0.0.4,8", "S6,10.0.0.6,8"])
    assert list(svc.getScanInfo().RetData) == ["S4", "S6"]
    assert messages(env.log, level=logging.WARNING) == [
        "Invalid scan line, skipped: " + repr(bad_line)]


def test_parse_scaned_result_rewrites_the_list(env):
    svc = ORVCoreService()
    lines = ["A,x,3 ", "B,y", "C"]
    assert svc._parseScanedResult(lines) == {"A": ["x", 3, False], "B": ["y", 0, False]}
    assert lines == ["A,x,3", "B,y,0"]


@pytest.mark.parametrize(
    "sn, filter, expected",
    [
        (None, ScanFilter.ALL, {"N": ["a", 8, False], "D": ["b", 8, True]}),
        (None, ScanFilter.NORMAL, {"N": ["a", 8, False]}),
        (None, ScanFilter.DFU, {"D": ["b", 8, True]}),
        (None, ScanFilter.NONE, {}),
        (None, 2, {"N": ["a", 8, False], "D": ["b", 8, True]}),
        ("D", ScanFilter.ALL, {"D": ["b", 8, True]}),
        ("N", ScanFilter.DFU, {}),
    ],
)
def test_scan_info_filters_a_copy(env, sn, filter, expected):
    svc = ORVCoreService()
    svc.scanDevices(callback=lambda m, i: lines_result("N,a,8", "D,b,8,DFU"))
    ret = svc.getScanInfo(sn, filter)
    assert (ret.RetCode, ret.RetData) == (RetCode.OK, expected)
    assert len(svc.getScanInfo().RetData) == 2


@pytest.mark.parametrize("sn", ["X", ""])
def test_scan_info_of_an_unknown_serial_number(env, sn):
    svc = ORVCoreService()
    assert svc.getScanInfo().RetData == {}
    ret = svc.getScanInfo(sn)
    message = "CAN NOT find key:'%s' from scan result" % sn
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.ERROR_SCAN, message, None)
    assert message in messages(env.log, level=logging.ERROR)


def test_a_web_service_scans_only_through_a_callback(env):
    svc = ORVCoreService(web_callback=fakes.RecordingHost(), web_client_id="c1")
    with pytest.raises(AttributeError):
        svc.scanDevices()
    assert svc.scanDevices(callback=lambda m, i: lines_result("S1,a,8")).RetCode is RetCode.OK
