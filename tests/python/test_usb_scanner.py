"""USB discovery through the fake bridge package."""

import collections
import logging
import threading

import pytest

from orvcore.QEXCommService import QEXCommService, _USBScanner
from orvcore.QEXPublic import DevInterface, RetCode

from link_fixtures import logged_failure
from usb_fixtures import messages

MISSING = ("[Import_Exception] USB scan failed due to FT4222 module not found!\r\nPlease pip "
           "install ft4222 for USB scanning then re-plugin again,or DO NOT scan USB interface.")


def converter(serial, location, description=b"RVM-4410"):
    """A detail record as the driver lists a bridge."""
    return {"flags": 2, "type": 10, "id": 0x0403601C, "location": location,
            "serial": serial, "description": description, "handle": None}


def test_lists_converters_and_logs_every_device(bench, comm_log):
    other = converter(b"FT11", 5, b"FT4222")
    module = converter(b"S77", 17)
    bench.devices = [other, module]
    scanner = _USBScanner()
    ret = scanner.scan()
    assert ret.RetCode is RetCode.OK and ret.RetMsg is None
    assert ret.RetData == ["S77-4410,17,23"]
    assert scanner._recv_queue == ["S77-4410,17,23"]
    assert bench.list_builds == 1
    assert bench.detail_queries == [(0, False), (1, False)]
    assert messages(comm_log, logging.INFO) == [
        "Scan USB", "Scanned 2 USB devices",
        f"Device Info: {other} -> Unknown", f"Device Info: {module} -> S77-4410"]
    (importing,) = messages(comm_log, logging.DEBUG)
    assert importing.startswith("Importing: <module 'ft4222' from ")


@pytest.mark.parametrize("description, serial, line", [
    (b"  RVM-4410\r\n", b" AB12\t", "AB12-4410,3,23"),
    (b"\tRVM-4410", b"AB12", "AB12-4410,3,23"),
    (b"rvm-4410", b"AB12", None),
    (b"RVM-4410B", b"AB12", None),
    (b"RVM-44", b"AB12", None),
])
def test_description_matches_after_trimming_only(bench, description, serial, line):
    bench.devices = [converter(serial, 3, description)]
    ret = _USBScanner().scan()
    assert ret.RetCode is RetCode.OK
    assert ret.RetData == ([line] if line else [])


def test_no_devices(bench, comm_log):
    ret = _USBScanner().scan()
    assert (ret.RetCode, ret.RetData) == (RetCode.OK, [])
    assert "Scanned 0 USB devices" in messages(comm_log, logging.INFO)


@pytest.mark.parametrize("second", [
    RuntimeError("FT_INVALID_HANDLE"),
    {"serial": b"BB", "description": b"RVM-4410"},          # no location
    converter(b"\xff\xfe", 2),                               # serial not UTF-8
    converter(b"BB", 2, "RVM-4410"),                         # description as text
], ids=["detail query fails", "missing key", "bad serial", "text description"])
def test_failure_mid_walk_keeps_earlier_lines(bench, comm_log, second):
    bench.devices = [converter(b"AA", 1), second, converter(b"CC", 3)]
    if isinstance(second, Exception):
        bench.detail_errors[1] = second
    scanner = _USBScanner()
    ret = scanner.scan()
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_USB, "USB scan exception")
    assert ret.RetData == ["AA-4410,1,23"] and ret.RetData is scanner._recv_queue
    assert messages(comm_log, logging.ERROR)[-1] == "USB scan exception"
    logged_failure(comm_log, "USB scan exception")


def test_absent_package(no_ft4222, comm_log):
    scanner = _USBScanner()
    ret = scanner.scan()
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.ERROR_METHOD_NOT_FOUND, MISSING, [])
    assert messages(comm_log, logging.ERROR)[-1] == MISSING
    logged_failure(comm_log, MISSING)


def test_package_that_fails_to_load(broken_ft4222):
    ret = _USBScanner().scan()
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.ERROR_USB, "USB scan exception", [])


def test_each_scan_starts_empty(bench):
    scanner = _USBScanner()
    bench.devices = [converter(b"AA", 1)]
    assert scanner.scan().RetData == ["AA-4410,1,23"]
    bench.devices = []
    assert scanner.scan().RetData == []
    assert scanner._recv_queue == []


def test_scans_overlapping_on_threads_each_list_their_own_lines(bench):
    # A scan's records reach Python's logging as they are made, the service's scan lock let go
    # meanwhile: another thread's scan runs through the same scanner then.
    bench.devices = [converter(b"S77", 17)]
    service = QEXCommService()
    found = collections.Counter()

    def scan_repeatedly():
        for _ in range(1500):
            found[tuple(service.scanDevices(interface=DevInterface.USB).RetData)] += 1

    threads = [threading.Thread(target=scan_repeatedly) for _ in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=60)
    assert found == {("S77-4410,17,23",): 3000}
    assert service.getDeviceInterface("S77-4410") is DevInterface.USB
