"""QEXCommService through the Python API. Links are Python fakes installed through the
link-maker test seam; nothing here scans (LAN scans run only in test_lan_discovery.py, inside
private network namespaces)."""

import logging

import pytest

from orvcore._orvcore import testing
from orvcore.QEXCommService import DevScanner, QEXCommService, _CLC_STAT, _LANScanner
from orvcore.QEXPublic import DevInterface, RetCode
from orvcore.QEXUtils import RetType, RspType, ScanMode


class FakeLink:
    """Records every call; answers sendCmd from a script."""

    def __init__(self, target):
        self.target = target
        self.calls = []
        self.answers = []
        self.opens = True
        self.ready = None

    def initConnection(self, reboot=None):
        self.calls.append(("init",) if reboot is None else ("init", reboot))
        self.ready = self.opens or self.ready
        return self.opens

    def getConnAvailable(self):
        return self.ready

    def setConnTimeout(self, timeout=None):
        self.calls.append(("timeout", timeout))

    def sendCmd(self, cmd, rspType=RspType.RSP_NONE, user_delay=0.01):
        self.calls.append(("send", cmd, rspType, user_delay))
        answer = self.answers.pop(0) if self.answers else RetType()
        if isinstance(answer, Exception):
            raise answer
        return answer

    def closeConnection(self):
        self.calls.append(("close",))
        self.ready = False
        return True


@pytest.fixture
def links():
    made = []

    def maker(target):
        made.append(FakeLink(target))
        return made[-1]

    for interface in (DevInterface.LAN, DevInterface.COMPORT, DevInterface.USB):
        testing.use_link_maker(interface, maker)
    yield made
    for interface in (DevInterface.LAN, DevInterface.COMPORT, DevInterface.USB):
        testing.use_link_maker(interface, None)


def test_banner_version_and_names(caplog):
    caplog.set_level(logging.INFO, logger="Comm")
    service = QEXCommService()
    assert caplog.messages == ["========= QEXCommService v1.1.5 ========="]
    assert service.queryVer().RetData == "1.1.5"
    assert QEXCommService._QEXCommService__version == "1.1.5"
    for cls in (QEXCommService, DevScanner, _LANScanner):
        assert cls.__module__ == "orvcore.QEXCommService"
    assert [str(m) for m in (_CLC_STAT.PDET, _CLC_STAT.TEMPERATURE, _CLC_STAT.POWER)] == [
        "pdet", "temperature", "power"]
    assert _CLC_STAT.PRODUCT_ID.value == 0 and _CLC_STAT.POWER.value == 4


def test_lan_scanner_class_constants():
    assert _LANScanner.SRC_PORT == 7025
    assert _LANScanner.RECV_TIMEOUT == [2, 0.6] and type(_LANScanner.RECV_TIMEOUT[0]) is int
    assert _LANScanner.BUF_SIZE == 256
    assert _LANScanner.broadcast_addr == ("255.255.255.255", 5025)
    assert _LANScanner.cmd.encode() == b"IP? \n\r"
    assert _LANScanner()._recv_queue == []
    with pytest.raises(TypeError):
        DevScanner()


def test_logging_configuration_file_keeps_earlier_loggers(tmp_path):
    earlier = logging.getLogger("orvtest.earlier")
    config = tmp_path / "log.ini"
    config.write_text(
        "[loggers]\nkeys=root\n[handlers]\nkeys=null\n[formatters]\nkeys=\n"
        "[logger_root]\nlevel=WARNING\nhandlers=null\n"
        "[handler_null]\nclass=NullHandler\nargs=()\n")
    root_before = (logging.getLogger().level, list(logging.getLogger().handlers))
    try:
        QEXCommService(log_path=str(config), disconnect_callback=lambda *a: None)
        assert not earlier.disabled
        assert type(logging.getLogger().handlers[0]).__name__ == "NullHandler"
    finally:
        logging.getLogger().setLevel(root_before[0])
        logging.getLogger().handlers[:] = root_before[1]
    with pytest.raises(Exception):
        QEXCommService(str(tmp_path / "missing.ini"))


def test_scan_arguments_by_name_and_interfaces_without_scanner():
    service = QEXCommService()
    ret = service.scanDevices(scanMode=ScanMode.SCAN_FAST, interface=DevInterface(0))
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (
        RetCode.ERROR_SCAN, "Can not found any device", [])
    with pytest.raises(TypeError):
        service.scanDevices(ScanMode.SCAN_NORMAL, 1)


class SubStr(str):
    pass


@pytest.mark.parametrize("sn", [None, 123, b"SN1", SubStr("SN1")])
def test_interface_lookup_takes_only_plain_text(sn):
    with pytest.raises(TypeError, match="expected str"):
        QEXCommService().getDeviceInterface(sn)


def test_interface_lookup_before_any_scan(caplog):
    service = QEXCommService()
    with pytest.raises(ValueError, match="^Fail to get device interface for SN: QA-1$"):
        service.getDeviceInterface("QA-1")
    assert caplog.records[-1].levelname == "ERROR"


def test_link_per_serial_number(links):
    service = QEXCommService()
    assert service.connectDevice(sn="SN1", address="10.0.0.2", interface=DevInterface.LAN).RetCode is RetCode.OK
    link = links[-1]
    assert link.target == "10.0.0.2"
    assert service.getDeviceConn("SN1").RetData is link
    assert service.getCommState("SN1").RetData is True

    link.answers = [RetType(data="SN1,v1.0")]
    reply = service.sendDevice("SN1", "IDN?\r\n", RspType.RSP_STRING)
    assert reply.RetData == "SN1,v1.0"
    service.sendDevice("SN1", "X\r\n", RspType.RSP_NONE, 0.2)
    assert service.setConnParam(sn="SN1", timeout=7).RetCode is RetCode.OK
    assert link.calls[1:] == [("send", "IDN?\r\n", RspType.RSP_STRING, 0.01),
                              ("send", "X\r\n", RspType.RSP_NONE, 0.2), ("timeout", 7)]
    with pytest.raises(TypeError):
        service.sendDevice("SN1", "X\r\n", user_delay=0.5)

    # A replacement that does not open leaves the earlier link, closed, in place.
    def refuse(target):
        links.append(FakeLink(target))
        links[-1].opens = False
        return links[-1]

    testing.use_link_maker(DevInterface.LAN, refuse)
    failed = service.connectDevice("SN1", "10.0.0.3", DevInterface.LAN)
    assert (failed.RetCode, failed.RetMsg) == (RetCode.ERROR_COMM_INIT, "Init connection failed")
    assert service.getDeviceConn("SN1").RetData is link
    assert link.calls[-1] == ("close",)

    assert service.connectDevice("RV-4410", "anything", DevInterface.USB).RetCode is RetCode.OK
    assert links[-1].target == "RV-4410"
    assert service.disConnDevice("NOPE").RetCode is RetCode.OK
    missing = service.sendDevice("NOPE", "X")
    assert (missing.RetCode, missing.RetMsg) == (
        RetCode.ERROR_GET_SN, "Fail to get SN from connection list")


def test_link_failures_reach_the_caller(links):
    service = QEXCommService()
    service.connectDevice("SN1", "10.0.0.2", DevInterface.LAN)
    links[-1].answers = [RuntimeError("link broke")]
    with pytest.raises(RuntimeError, match="link broke"):
        service.sendDevice("SN1", "X\r\n")


def test_power_detector_reinit_and_status(links):
    service = QEXCommService()
    service.connectDevice("PD-00000001", "/dev/ttyUSB0", DevInterface.COMPORT)
    pd = links[-1]
    assert pd.target == "/dev/ttyUSB0"
    assert service._reInitPD("PD-00000001").RetCode is RetCode.OK
    assert pd.calls[-1] == ("init", True)

    pd.answers = [RetType(data="1,2,3,4,5,6,7,8,100,9,3300,10,33,1800,5,9\r\n")]
    status = service._getCLCStat(sn="PD-00000001")
    assert status.RetData == {
        "pdet": {"horizon": [1, 2, 3, 4], "vertical": [5, 6, 7, 8]}, "temperature": 56.0,
        "power": {"vddPa": {"V": 3300, "I": 10, "P": 33}, "vdd1v8": {"V": 1800, "I": 5, "P": 9}}}
    assert list(status.RetData) == ["pdet", "temperature", "power"]
    assert type(status.RetData["temperature"]) is float
    assert pd.calls[-1] == ("send", "STAT:OPER?\r\n", RspType.RSP_STRING, 0.01)

    pd.answers = [RetType(data="1,2,3")]
    short = service._getCLCStat("PD-00000001")
    assert (short.RetCode, short.RetMsg) == (
        RetCode.ERROR_BF_STATE, "FW returns the wrong numbers of operating status")
    pd.answers = [RetType(RetCode.ERROR_SEND_CMD, "Send command fail")]
    assert service._getCLCStat("PD-00000001").RetMsg == "Send command fail"

    service._sendPD(sn="PD-00000001", cmd="PWR?")
    assert pd.calls[-1] == ("send", "PWR?", RspType.RSP_INT, 0.01)
