"""The update steps around the transfer from Python: the classes the update module names are
the ones used (tests replace them), and the object's own view stays in step with the core."""

import pytest

import orvcore.QEXDFU as dfu_module
from orvcore.QEXUtils import RetCode, RetType, VER
from dfu_support import BAD_WAITS, container, header, target


class Recorder:
    def __init__(self):
        self.calls = []


@pytest.fixture
def peers(monkeypatch):
    rec = Recorder()

    class Service:
        def __init__(self):
            rec.calls.append("service")

        def connectDevice(self, sn, address, interface):
            rec.calls.append(("connect", sn, address, interface))
            return RetType()

        def sendDevice(self, sn, cmd, rsp):
            rec.calls.append(cmd)
            return RetType(data="v1.2.0")

        def disConnDevice(self, sn):
            rec.calls.append("disconnect")
            return RetType()

    class Link:
        def __init__(self, address):
            rec.calls.append(("link", address))

        def initConnection(self):
            return True

        def sendCmd(self, cmd, rsp):
            rec.calls.append(cmd)
            return RetType(data="v2.1.0")

        def closeConnection(self):
            rec.calls.append("close")
            return True

    monkeypatch.setattr(dfu_module, "QEXCommService", Service)
    monkeypatch.setattr(dfu_module, "_TCPConn", Link)
    return rec


def test_boot_loader_entry_creates_and_keeps_its_service(peers, clock):
    dfu = target()
    before = dfu.setToDFUMode(["QUERY_FW_VERSION \n\r", "SystemReboot \n\r"], reboot_time=3)
    assert isinstance(before, VER) and str(before) == "v1.2.0"
    assert peers.calls[0] == "service"
    assert peers.calls[1][:3] == ("connect", "DFU-SN-1", "127.0.0.1")
    assert peers.calls[1][3] == dfu_module.DevInterface.LAN
    assert peers.calls[2:] == ["QUERY_FW_VERSION \n\r", "SystemReboot \n\r", "disconnect"]
    assert dfu._QEXDFU__comm_serv is not None
    with pytest.raises(TypeError, match="cmd_list"):
        dfu.setToDFUMode(("SystemReboot \n\r",))


def test_update_from_boot_loader(peers, clock, tmp_path):
    dfu = target(in_dfu=True)
    seen = []
    dfu.transmit = lambda: seen.append(str(dfu._dfu_struct["header"]["fw_ver"])) or RetType()
    path = container(tmp_path, hdr=header(update_time=0))
    r = dfu.processDFUInDFUMode(path, VER("1.2.0"))
    assert r.RetCode == RetCode.OK and str(r.RetData) == "v2.1.0"
    assert seen == ["v2.1.0"]
    assert peers.calls == [("link", "127.0.0.1"), "QUERY_FW_VERSION \r\n", "close"]


def test_scan_parse_and_post_check_from_python(peers, clock):
    parse = getattr(dfu_module, "__parseScanedResult")
    lines = [" S1 , A , 012 , DFU ", "S2,B,3"]
    assert parse(lines) == {"S1": ("A", 12, True), "S2": ("B", 3, False)}
    assert lines == ["S1,A,12,DFU", "S2,B,3"]
    check = getattr(dfu_module, "__postDFUCheck")
    assert check("127.0.0.5", None, 0, "2.1.0") is True
    assert check("127.0.0.5", None, 0, "3.0") is False


def checked(dfu, tmp_path, **times):
    assert dfu.checkDFUHeader(container(tmp_path, hdr=header(**times))).RetCode == RetCode.OK
    return dfu


@pytest.mark.parametrize("value, error", BAD_WAITS)
@pytest.mark.parametrize("given", ["header", "argument"])
def test_a_bad_reboot_wait_is_refused_before_any_command(peers, clock, tmp_path, given, value,
                                                         error):
    dfu, reboot = target(), ["SystemReboot \n\r"]
    calls = {
        "header": lambda: checked(dfu, tmp_path, reboot_time=value).setToDFUMode(reboot),
        "argument": lambda: dfu.setToDFUMode(reboot, reboot_time=value),
    }
    with pytest.raises(error, match="reboot_time"):
        calls[given]()
    assert peers.calls == [] and clock.sleeps == []


@pytest.mark.parametrize("value, error", BAD_WAITS)
@pytest.mark.parametrize("given", ["header", "wait_s", "post-update check"])
def test_a_bad_completion_wait_is_refused_before_any_wait(peers, clock, tmp_path, given, value,
                                                          error):
    dfu = target()
    calls = {
        "header": lambda: checked(dfu, tmp_path, update_time=value).waitAndVerify(wait_s=5),
        "wait_s": lambda: dfu.waitAndVerify(wait_s=value),
        "post-update check": lambda: getattr(dfu_module, "__postDFUCheck")("127.0.0.5", None,
                                                                           value),
    }
    with pytest.raises(error, match="update_time" if given == "header" else "wait_s"):
        calls[given]()
    assert peers.calls == [] and clock.sleeps == []
