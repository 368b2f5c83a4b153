"""The FPGA tool over an application's own connection object and from an address."""

import re

import pytest

from orvcore import QEXFpga
from orvcore.QEXFpga import FpgaTool
from orvcore.QEXPublic import RetCode
from orvcore.QEXUtils import RetType


class FakeConn:
    """A connection object of the application's own: page memory behind the three methods."""

    def __init__(self, version="0.2.3.4", info="{}"):
        self.lines = []
        self.memory = b""
        self.pointer = 0
        self.pending = []
        self.answers = {b"GET_FPGA_VER": version, b"GET_FE_INFO": info, b"FPGA_GET_ID": "ID7"}

    def sendCmd(self, cmd, rspType):
        self.lines.append(cmd)
        word = cmd[:-2]
        if word.startswith(b"FPGA_RST_PAGE_PTR"):
            self.pointer = 0
        if word.startswith(b"FPGA_PROGRAM #"):
            digits = word[14] - ord("0")
            self.memory += word[15 + digits:]
            return RetType(RetCode.OK, None, " 0 ")
        return RetType(RetCode.OK, None, self.answers.get(word, ""))

    def sendRawBytes(self, data):
        self.lines.append(data)
        page = self.memory[self.pointer:self.pointer + 16]
        self.pointer += 16
        self.pending.append(b"#2%02d" % len(page) + page + b"\r\n")

    def recvRawBytes(self, size):
        return self.pending.pop(0) if self.pending else b""


@pytest.fixture
def image(tmp_path):
    path = tmp_path / "img.bin"
    path.write_bytes(bytes(range(20)))
    return str(path)


def test_update_of_a_twenty_byte_image(image, capsys):
    conn = FakeConn(version="0.2.3.9")
    tool = FpgaTool(connection=conn, address="127.0.0.9")
    calls = []
    tool.set_progress_callback(lambda *a: calls.append(a))
    ret = tool.processFpgaUpdate(image, 32)
    assert ret.RetCode == RetCode.OK
    assert ret.RetData == {"success": True, "error_message": "", "fw_version": "0.2.3.9"}
    assert conn.memory == bytes(range(20))
    assert calls == [("write", 0, 0), ("write", 16, 20), ("write", 20, 20),
                     ("verify", 0, 20), ("verify", 16, 20), ("verify", 20, 20)]
    assert re.search(r"\rProgress: 80\.00% \(16/20 bytes\), block time: \d+\.\d{4} sec",
                     capsys.readouterr().out)
    assert [line.split(b" ")[0].rstrip(b"\r\n") for line in conn.lines][-4:] == [
        b"FPGA_DONE", b"FPGA_REFRESH", b"REINIT_RF_MODULE", b"GET_FPGA_VER"]


def test_callback_error_propagates_unchanged(image):
    tool = FpgaTool(connection=FakeConn())

    class Stop(Exception):
        pass

    def callback(*_):
        raise Stop

    tool.progress_callback = callback
    with pytest.raises(Stop):
        tool.processFpgaUpdate(image, 30)


@pytest.mark.parametrize("device_type, version, disable, code, message", [
    (28, "0.2.3.4", False, RetCode.WARNING, "Device type 28 is not supported for FPGA update."),
    (32, "0.2.3.3", False, RetCode.WARNING,
     "FPGA version 0.2.3.3 is lower than minimum required version 0.2.3.4."),
    (32, "0.2.3.3", True, RetCode.OK, "FPGA initialized successfully"),
    (32, "", False, RetCode.OK, "FPGA initialized successfully"),
    (32, "0.2.3.4", False, RetCode.OK, "FPGA initialized successfully"),
])
def test_init(device_type, version, disable, code, message):
    conn = FakeConn(version=version)
    ret = FpgaTool(conn).initFpga(device_type, disable)
    assert (ret.RetCode, ret.RetMsg) == (code, message)
    if device_type == 28:
        assert conn.lines == []
    if code == RetCode.OK:
        assert ret.RetData == {"success": True, "error_message": "", "device_count": 0,
                               "device_info": None, "fpga_id": "ID7", "fw_version": "",
                               "fpga_version": version}


def test_update_refusals_and_versions(tmp_path, image):
    tool = FpgaTool(FakeConn(info='{"1": {"fpga_ver": "1.2.0.0"}}'))
    assert tool.processFpgaUpdate().RetMsg == "FPGA image path is not provided."
    assert tool.processFpgaUpdate(str(tmp_path / "none.bin")).RetMsg == \
        "FPGA update file check failed."
    assert tool.processFpgaUpdate(image, 28).RetData["fw_version"] == "1.2.0.0"
    assert tool.processFpgaUpdate(image, 30).RetData["fw_version"] == ""


def test_construction_and_disconnect(caplog):
    with pytest.raises(ValueError, match="^Either connection or address must be provided$"):
        FpgaTool()
    with pytest.raises(ConnectionError, match="^Cannot connect to 127.0.0.9:5025$"):
        FpgaTool(address="127.0.0.9")
    lent = FpgaTool(FakeConn())
    lent.disconnect()
    assert "Disconnected" not in caplog.text
    assert lent.progress_callback is None


def test_module_constants():
    assert (QEXFpga._RECV_SIZE, QEXFpga._FPGA_FW_VER_MIN, QEXFpga._FPGA_VER_MIN_DEV32,
            QEXFpga._DEVICE_WHITELIST) == (1024, "0.1.0.6", "0.2.3.4", [32])
    assert QEXFpga.logger.name == "FPGA"


def test_erase_argument_forms_send_one_line():
    conn = FakeConn()
    tool = FpgaTool(conn)
    for value in (14, "14", b"14"):
        tool._fpgaErase(value)
    assert conn.lines == [b"FPGA_ERASE 14\r\n"] * 3
