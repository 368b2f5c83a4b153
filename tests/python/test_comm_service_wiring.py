"""QEXCommService with the library's own scanners and links, against the simulated power
detector (pty), the fake bridge package and the simulated TCP instrument on loopback."""

import logging

import pytest

import orvcore._orvcore as native
from orvcore.QEXCommService import (DevConnection, DevScanner, QEXCommService, _ComPortConn,
                                    _ComPortScanner, _LANScanner, _TCPConn, _USBConn, _USBScanner)
from orvcore.QEXPublic import DevInterface, RetCode
from orvcore.QEXUtils import RetType, RspType

from serial_detector import SerialDetector
from tcp_instrument import TcpInstrument

CH340 = "USB VID:PID=1A86:7523 LOCATION=1-1.2:1.0"


@pytest.fixture
def detector():
    with SerialDetector() as d:
        native.testing.use_serial_ports([(d.port, "USB Serial", CH340)], timeout_scale=0.3)
        yield d
        native.testing.use_serial_ports(None)


def test_every_scanner_is_a_dev_scanner_and_every_link_a_dev_connection():
    for cls in (_LANScanner, _ComPortScanner, _USBScanner):
        assert issubclass(cls, DevScanner)
    for cls in (_TCPConn, _ComPortConn, _USBConn):
        assert issubclass(cls, DevConnection)


def test_a_python_scanner_implements_the_interface(caplog):
    class ListScanner(DevScanner):
        def __init__(self, lines):
            super().__init__()
            self._recv_queue = []
            self.lines = lines

        def scan(self):
            self._recv_queue[:] = self.lines
            return RetType(data=self._recv_queue)

    scanner = ListScanner(["QA-1,10.0.0.2,5"])
    assert scanner.scan().RetData is scanner._recv_queue == ["QA-1,10.0.0.2,5"]
    assert scanner._logger is logging.getLogger("Comm")

    class NoScan(DevScanner):
        pass

    for cls in (DevScanner, NoScan):
        with pytest.raises(TypeError, match="^Can't instantiate abstract class %s with abstract "
                                            "method scan$" % cls.__name__):
            cls()


def test_serial_and_usb_instruments_through_the_service(detector, bench, clock):
    bench.devices = [{"flags": 2, "type": 10, "id": 0x0403601C, "location": 17,
                      "serial": b"S77", "description": b"RVM-4410", "handle": None}]
    service = QEXCommService()

    found = service.scanDevices(interface=DevInterface.COMPORT | DevInterface.USB)
    assert (found.RetCode, found.RetMsg) == (RetCode.OK, None)
    assert found.RetData == [f"PD-24010001,{detector.port},{detector.dev_type}", "S77-4410,17,23"]
    assert service.getDeviceInterface("PD-24010001") is DevInterface.COMPORT
    assert service.getDeviceInterface("S77-4410") is DevInterface.USB
    # Only a line's whole serial-number field counts: not a part of it, nor of another field.
    for part in ("S77", "PD-2401", "17", "23", detector.port):
        with pytest.raises(ValueError, match="^Fail to get device interface for SN: "):
            service.getDeviceInterface(part)

    assert service.connectDevice("PD-24010001", detector.port, DevInterface.COMPORT).RetCode is RetCode.OK
    pd = service.getDeviceConn("PD-24010001").RetData
    assert isinstance(pd, _ComPortConn) and pd._DEVPORT == detector.port
    voltage = service.sendDevice("PD-24010001", '{"CmdId": 4, "Data": [28]}\n', RspType.RSP_STRING)
    assert voltage.RetCode is RetCode.OK
    service.disConnDevice("PD-24010001")
    assert service.getCommState("PD-24010001").RetData is False
    detector.restart_on_open = True
    assert service._reInitPD("PD-24010001").RetCode is RetCode.OK  # reopens with a restart
    assert detector.restarts == 1
    assert service.getCommState("PD-24010001").RetData is True

    assert service.connectDevice("S77-4410", "ignored", DevInterface.USB).RetCode is RetCode.OK
    usb = service.getDeviceConn("S77-4410").RetData
    assert isinstance(usb, _USBConn) and usb._usb_serial == "S77"
    assert bench.opened == ["S77"]
    with pytest.raises(TypeError, match="reboot"):
        service._reInitPD("S77-4410")
    service.disConnDevice("PD-24010001")
    assert service.getCommState("PD-24010001").RetData is False


def test_lan_instrument_through_the_service(clock):
    # Loopback only: the service's LAN link is the library's own TCP link.
    with TcpInstrument() as sim:
        service = QEXCommService()
        assert service.connectDevice("QA-1", sim.host, DevInterface.LAN).RetCode is RetCode.OK
        link = service.getDeviceConn("QA-1").RetData
        assert isinstance(link, _TCPConn) and isinstance(link, DevConnection)
        assert (link.HOST, link.PORT) == (sim.host, 5025)
        assert service.sendDevice("QA-1", "VER?\r\n", RspType.RSP_STRING).RetData == "1.2.11"
        assert service.getCommState("QA-1").RetData is True
        service.disConnDevice("QA-1")
        assert service.getCommState("QA-1").RetData is False
