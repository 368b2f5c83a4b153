"""The FPGA tool: over the simulated instrument's TCP link (its own or one lent to it), over an
application's own connection object, and its file checks and update flow."""

import hashlib
import hmac
import logging
import os
import re
import subprocess
import sys
import time
from pathlib import Path

import pytest

from orvcore import QEXFpga
from orvcore.QEXCommService import _TCPConn
from orvcore.QEXFpga import FpgaTool
from orvcore.QEXPublic import RetCode
from orvcore.QEXUtils import VER, RetType

import image_signer
from fpga_instrument import FpgaInstrument
from tcp_instrument import Shapes
from not_files import NOT_FILES, not_a_file_at

IMAGE20 = b"ABCDEFGH\r\n\xff\x00KLMNOPQR"
UPDATED = {"success": True, "error_message": ""}


@pytest.fixture
def sim():
    with FpgaInstrument() as instrument:
        yield instrument


@pytest.fixture
def lent(sim, clock):
    """A _TCPConn to the simulator, opened by the test and lent to the tool."""
    conn = _TCPConn(sim.host)
    assert conn.initConnection()
    yield conn
    conn.closeConnection()


@pytest.fixture
def fpga_log(caplog):
    """fpga_log(level=None): the "FPGA" messages (at a level)."""
    caplog.set_level(logging.DEBUG, logger="FPGA")

    def messages(level=None):
        return [r.getMessage() for r in caplog.records
                if r.name == "FPGA" and (level is None or r.levelno == level)]
    return messages


def write(folder, name, data):
    path = folder / name
    path.write_bytes(data)
    return str(path)


class FakeConn:
    """An application's own connection object: page memory behind the three methods the tool
    uses, and every byte string it was handed."""

    def __init__(self, version="0.2.3.4", info="{}", reply=...):
        self.lines = []
        self.memory = b""
        self.pointer = 0
        self.pending = []
        self.reply = reply  # a fixed RetData for every text command, unless ...
        self.answers = {b"GET_FPGA_VER": version, b"GET_FE_INFO": info, b"FPGA_GET_ID": "ID7"}

    def sendCmd(self, cmd, rspType):
        self.lines.append(cmd)
        word = cmd[:-2]
        if self.reply is not ...:
            return RetType(RetCode.OK, None, self.reply)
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


# -- programming over the simulated instrument ---------------------------------------------

def test_twenty_byte_image_over_own_link(sim, clock, tmp_path, capsys, fpga_log):
    tool = FpgaTool(address=sim.host)
    assert tool._owns_conn and type(tool._conn) is _TCPConn
    clock.clear_sleeps()  # the link's own pause after connecting
    calls = []
    tool.set_progress_callback(lambda *a: calls.append(a))
    assert tool._fpgaProgramFile(write(tmp_path, "img.bin", IMAGE20), 32) is True
    assert sim.received == [
        b"FPGA_ERASE 12\r\n", b"FPGA_RST_PAGE_PTR CFG\r\n",
        b"FPGA_PROGRAM #216" + IMAGE20[:16] + b"\r\n", b"FPGA_PROGRAM #14" + IMAGE20[16:] + b"\r\n",
        b"FPGA_RST_PAGE_PTR CFG\r\n", b"FPGA_READ\r\n", b"FPGA_READ\r\n",
        b"FPGA_DONE\r\n", b"FPGA_REFRESH\r\n", b"REINIT_RF_MODULE\r\n"]
    assert calls == [("write", 0, 0), ("write", 16, 20), ("write", 20, 20),
                     ("verify", 0, 20), ("verify", 16, 20), ("verify", 20, 20)]
    out = capsys.readouterr().out
    assert re.search(r"\rProgress: 80\.00% \(16/20 bytes\), block time: \d+\.\d{4} sec", out)
    assert out.count("\rProgress: 100.00% (20/20 bytes)") == 2
    assert clock.sleeps == [3.0]
    assert "Verify Success" in fpga_log(logging.INFO)
    tool.disconnect()
    tool.disconnect()
    assert fpga_log(logging.INFO).count("Disconnected from FPGA device.") == 2


def test_split_read_replies_still_verify(sim, lent, tmp_path):
    sim.split_reads()
    assert FpgaTool(lent)._fpgaProgramFile(write(tmp_path, "img.bin", IMAGE20), 30)
    assert sim.words()[-2:] == ["FPGA_DONE", "FPGA_REFRESH"]


def test_refused_page_is_sent_three_times_then_given_up(sim, lent, tmp_path, fpga_log):
    sim.refuse_pages(2)
    path = write(tmp_path, "img.bin", b"abc")
    assert FpgaTool(lent)._fpgaProgramFile(path, 30)
    assert sim.received.count(b"FPGA_PROGRAM #13abc\r\n") == 3
    sim.refuse_pages(3)
    assert not FpgaTool(lent)._fpgaProgramFile(path, 30)
    assert "FPGA page at byte 0 not acknowledged" in fpga_log(logging.ERROR)
    assert "FPGA_DONE" not in sim.words()[-4:]


def test_flipped_byte_fails_the_update_without_finishing(sim, lent, tmp_path, fpga_log):
    sim.flip_next_read()
    ret = FpgaTool(lent).processFpgaUpdate(write(tmp_path, "img.bin", IMAGE20), 32)
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (
        RetCode.ERROR, "FPGA update process failed.", None)
    assert fpga_log(logging.ERROR) == ["Verify Failed", "FPGA left unfinished: retry the update",
                                       "FPGA update process failed."]
    assert not {"FPGA_DONE", "FPGA_REFRESH", "REINIT_RF_MODULE"} & set(sim.words())


@pytest.mark.parametrize("device_type, head, tail", [
    (28, ["FPGA_ERASE", "FPGA_RST_PAGE_PTR"], ["FPGA_REFRESH", "GET_FE_INFO"]),
    (30, ["FPGA_RST_PAGE_PTR"], ["FPGA_DONE", "FPGA_REFRESH"]),
    (32, ["FPGA_ERASE", "FPGA_RST_PAGE_PTR"], ["REINIT_RF_MODULE", "GET_FPGA_VER"]),
])
def test_update_by_device_type(sim, lent, tmp_path, clock, device_type, head, tail):
    sim.version = "0.2.4.0"
    clock.clear_sleeps()
    ret = FpgaTool(lent).processFpgaUpdate(write(tmp_path, "img.BIN", IMAGE20), device_type)
    version = {28: "1.2.0.0", 30: "", 32: "0.2.4.0"}[device_type]
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (
        RetCode.OK, None, {**UPDATED, "fw_version": version})
    assert bytes(sim.memory) == IMAGE20
    words = sim.words()
    assert words[:len(head)] == head and words[-len(tail):] == tail
    if device_type == 28:
        assert sim.received[0] == b"FPGA_ERASE 14\r\n"
    assert clock.sleeps == ([3.0] if device_type == 32 else [])


def test_container_image_is_programmed(sim, lent, tmp_path):
    path = image_signer.write(tmp_path / "img.TBIN", {"DEV_TYPE": [32, 28]}, IMAGE20, gap=5)
    ret = FpgaTool(lent).processFpgaUpdate(str(path), 28)
    assert ret.RetCode == RetCode.OK
    assert bytes(sim.memory) == IMAGE20


def test_empty_image_verifies_without_pages(sim, lent, tmp_path, fpga_log):
    path = image_signer.write(tmp_path / "e.tbin", {"DEV_TYPE": 30}, b"")
    assert FpgaTool(lent)._fpgaProgramFile(str(path), 30)
    assert sim.words() == ["FPGA_RST_PAGE_PTR", "FPGA_RST_PAGE_PTR", "FPGA_DONE", "FPGA_REFRESH"]
    assert "Verify Success" in fpga_log()


def test_init_over_the_simulator(sim, lent):
    ret = FpgaTool(lent).initFpga(32)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.OK, "FPGA initialized successfully")
    assert sim.cfg_mode == "TRANS"
    assert sim.words() == ["FPGA_CTRL_INIT", "FPGA_CFG_MODE", "FPGA_GET_ID", "GET_FPGA_VER"]


def test_lent_link_stays_open(sim, lent, fpga_log):
    tool = FpgaTool(lent, address="127.0.0.9")
    assert tool._conn is lent and tool._owns_conn is False
    tool.disconnect()
    assert "Disconnected from FPGA device." not in fpga_log()
    assert tool._fpgaGetSerialNumber() == "FPGA-SIM-SN"
    assert tool._checkControlFwVersion() is True


def test_what_a_raw_read_left_answers_no_later_command(sim, lent, caplog):
    tool = FpgaTool(lent)
    whole = tool._sendCmd("GET_FPGA_VER", size=1024, isdecode=False)
    assert tool._sendCmd("FPGA_GET_ID", size=8, isdecode=False) == b"-S"  # 7 bytes stay unread
    assert tool._sendCmd("GET_FPGA_VER", size=1024, isdecode=False) == whole
    assert [r.getMessage() for r in caplog.records if r.levelno == logging.WARNING] == [
        "Stale reply data dropped: 7 bytes"]


# -- the command set over an application's connection object ------------------------------

def test_command_lines_and_replies():
    conn = FakeConn()
    tool = FpgaTool(conn)
    for value in (14, "14", b"14"):
        tool._fpgaErase(value)
    tool._sendCmd("FPGA_DONE")
    tool._sendCmd(b"FPGA_DONE")
    assert conn.lines == [b"FPGA_ERASE 14\r\n"] * 3 + [b"FPGA_DONE\r\n"] * 2
    for bad in (b"12\r\n", "1\n2", "1\x002"):
        with pytest.raises(ValueError):
            tool._fpgaRstPagePtr(bad)
    assert len(conn.lines) == 5
    for size, header in ((8, b"#18"), (16, b"#216"), (100, b"#3100")):
        tool._fpgaProgram(b"\n" * size)
        assert conn.lines[-1] == b"FPGA_PROGRAM " + header + b"\n" * size + b"\r\n"


@pytest.mark.parametrize("reply, acknowledged, text", [
    (" 0 ", True, "0"), ("", False, ""), ("1", False, "1"), (" \r\n", False, ""),
    (None, False, ""),
])
def test_text_replies(reply, acknowledged, text):
    conn = FakeConn(reply=reply)
    tool = FpgaTool(conn)
    assert tool._fpgaProgram(b"x") is acknowledged
    assert tool._fpgaDone() == text


@pytest.mark.parametrize("reply, data", [
    (b"#216" + bytes(range(16)) + b"\r\n", bytes(range(16))),
    (b"#20\r\n", b""),
    (b"123456", b""),
    (b"1234567", b"5"),
])
def test_raw_replies_lose_their_header_and_line_end(reply, data, caplog):
    conn = FakeConn()
    conn.sendRawBytes = lambda line: conn.lines.append(line)
    conn.recvRawBytes = lambda size: reply
    caplog.set_level(logging.DEBUG, logger="FPGA")
    tool = FpgaTool(conn)
    assert tool._sendCmd("FPGA_READ", log_print=True, isdecode=False) == data
    assert conn.lines == [b"FPGA_READ\r\n"]
    assert caplog.messages[-1] == "Received data: " + repr(data)
    assert tool._getRecv() == reply.decode()
    assert tool._getRecv(log_print=True) == reply.decode()
    assert caplog.messages[-1] == "Received data: " + reply.decode()


def test_update_over_an_object_connection(tmp_path, capsys):
    conn = FakeConn(version="0.2.3.9")
    tool = FpgaTool(connection=conn, address="127.0.0.9")
    ret = tool.processFpgaUpdate(write(tmp_path, "img.bin", IMAGE20), 32)
    assert ret.RetData == {**UPDATED, "fw_version": "0.2.3.9"}
    assert conn.memory == IMAGE20
    assert "Progress: 100.00% (20/20 bytes)" in capsys.readouterr().out


def test_progress_callback_is_read_before_every_report(tmp_path):
    tool = FpgaTool(FakeConn())
    assert tool.progress_callback is None
    later = []

    def first(*call):
        tool.progress_callback = lambda *c: later.append(c)
    tool.set_progress_callback(first)
    assert tool._fpgaProgramFile(write(tmp_path, "img.bin", IMAGE20), 30)
    assert later[0] == ("write", 16, 20) and later[-1] == ("verify", 20, 20)
    tool.set_progress_callback(None)
    assert tool.progress_callback is None


def test_failures_reach_the_caller_unchanged(tmp_path):
    path = write(tmp_path, "img.bin", IMAGE20)

    class Stop(Exception):
        pass

    def stop(*_):
        raise Stop("from the callback")
    tool = FpgaTool(FakeConn())
    tool.progress_callback = stop
    with pytest.raises(Stop):
        tool.processFpgaUpdate(path, 30)

    def gone(size):
        raise Stop("link gone")
    conn = FakeConn()
    conn.recvRawBytes = gone
    with pytest.raises(Stop, match="^link gone$"):
        FpgaTool(conn).processFpgaUpdate(path, 30)

    class NoTruthValue:
        def __bool__(self):
            raise Stop("no truth value")

        def __call__(self, *_):
            pass
    tool = FpgaTool(FakeConn())
    tool.progress_callback = NoTruthValue()
    with pytest.raises(Stop, match="^no truth value$"):
        tool.processFpgaUpdate(path, 30)
    with pytest.raises(Stop, match="^no truth value$"):
        tool._sendCmd("GET_SN", isdecode=NoTruthValue())
    with pytest.raises(FileNotFoundError):
        FpgaTool(FakeConn())._fpgaProgramFile(str(tmp_path / "none.bin"))


# -- initialisation and the update flow ----------------------------------------------------

@pytest.mark.parametrize("device_type, version, disable, code, message", [
    (28, "0.2.3.4", False, RetCode.WARNING, "Device type 28 is not supported for FPGA update."),
    (32, "0.2.3.3", False, RetCode.WARNING,
     "FPGA version 0.2.3.3 is lower than minimum required version 0.2.3.4."),
    (32, "0.2.3.3", True, RetCode.OK, "FPGA initialized successfully"),
    (32, "", False, RetCode.OK, "FPGA initialized successfully"),
    (32, "0.2.3.4", False, RetCode.OK, "FPGA initialized successfully"),
])
def test_init(device_type, version, disable, code, message, fpga_log):
    conn = FakeConn(version=version)
    ret = FpgaTool(conn).initFpga(device_type, disable)
    assert (ret.RetCode, ret.RetMsg) == (code, message)
    if device_type == 28:
        assert conn.lines == []
        assert fpga_log(logging.WARNING) == [message]
    if code == RetCode.OK:
        assert ret.RetData == {"success": True, "error_message": "", "device_count": 0,
                               "device_info": None, "fpga_id": "ID7", "fw_version": "",
                               "fpga_version": version}
    else:
        assert ret.RetData is None


def test_init_reports_a_failing_connection_object():
    conn = FakeConn()

    def broken(cmd, rsp):
        raise RuntimeError("link down")
    conn.sendCmd = broken
    ret = FpgaTool(conn).initFpga(32)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR, "FPGA initialization failed: link down")


@pytest.mark.parametrize("info, version", [
    ('{"1": {"fpga_ver": "1.2.0.0"}}', "1.2.0.0"),
    ("{}", ""),
    ('{"1": {"hw_ver": "1.0"}, "2": {"fpga_ver": "9"}}', ""),
])
def test_type_28_version_comes_from_the_info_reply(info, version, tmp_path, fpga_log):
    ret = FpgaTool(FakeConn(info=info)).processFpgaUpdate(write(tmp_path, "i.bin", b"abc"), 28)
    assert ret.RetData == {**UPDATED, "fw_version": version}
    assert "Updated FPGA version: " + version in fpga_log(logging.INFO)


@pytest.mark.parametrize("name, data, message, before", [
    (None, None, "FPGA image path is not provided.", None),
    ("", None, "FPGA image path is not provided.", None),
    ("none.bin", None, "FPGA update file check failed.", "FPGA image path not found: "),
    ("empty.bin", b"", "FPGA update file check failed.", "FPGA image is empty: "),
    ("t28.tbin", image_signer.sign({"DEV_TYPE": [28]}, b"abcd"),
     "FPGA image header check failed.", "FPGA tbin device type mismatch: 32 & [28]"),
    ("bad.tbin", b"\0" * 11, "FPGA image header check failed.", "FPGA tbin header parse error: "),
])
def test_update_refusals_send_nothing(tmp_path, fpga_log, name, data, message, before):
    conn = FakeConn()
    tool = FpgaTool(conn)
    if data is not None:
        write(tmp_path, name, data)
    ret = tool.processFpgaUpdate() if name is None else \
        tool.processFpgaUpdate(str(tmp_path / name) if name else "")
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.ERROR, message, None)
    errors = fpga_log(logging.ERROR)
    assert errors[-1] == message
    if before is not None:
        assert errors[-2].startswith(before)
    assert conn.lines == []


# -- the file checks -----------------------------------------------------------------------

def key_of(*types):
    return image_signer.image_key({}, types=list(types))


def signed(header, image=b"IMAGE-BYTES", **switches):
    return image_signer.sign(header, image, **switches)


def with_header_digest_over(data, covered, key):
    return image_signer.patched(data, 16, hmac.new(key, covered, hashlib.sha256).digest())


BODY = b'{"DEV_TYPE": 32}'
GOOD = signed({"DEV_TYPE": 32})
IMAGE_AT = 80 + len(BODY)

# name, container bytes, answer, (level, message or prefix) of the refusal
CONTAINERS = [
    ("DEV_TYPE", GOOD, True, None),
    ("dev_type", signed({"dev_type": 32}, key_types=[32]), True, None),
    ("DEV_TYPE 0 beside dev_type 28", signed({"DEV_TYPE": 0, "dev_type": 28}, key_types=[28]),
     True, None),
    ("DEV_TYPE 32 beside dev_type 28",
     signed({"DEV_TYPE": 32, "dev_type": 28}, key_types=[32]), True, None),
    ("list [32, 28]", signed({"DEV_TYPE": [32, 28]}, key_types=[28, 32]), True, None),
    ("text 32", signed({"DEV_TYPE": "32"}, key_types=[32]), True, None),
    ("fraction 32.9", signed({"DEV_TYPE": 32.9}, key_types=[32]), True, None),
    ("NULs covered", signed({"DEV_TYPE": 32}, pad_before=3, pad_after=9), True, None),
    ("NULs not covered",
     with_header_digest_over(signed({"DEV_TYPE": 32}, pad_after=9), BODY, key_of(32)),
     False, (logging.ERROR, "FPGA tbin header hash mismatch")),
    ("offset image", signed({"DEV_TYPE": 32}, gap=13), True, None),
    ("image cut short, digest over what is there",
     image_signer.patched(GOOD, 4, image_signer.word(1000)), True, None),
    ("header byte changed", image_signer.patched(GOOD, 80 + 12, b"\t"),
     False, (logging.ERROR, "FPGA tbin header hash mismatch")),
    ("image byte changed", image_signer.patched(GOOD, IMAGE_AT, b"X"),
     False, (logging.ERROR, "FPGA tbin image hash mismatch")),
    ("both changed",
     image_signer.patched(image_signer.patched(GOOD, IMAGE_AT, b"X"), 80 + 12, b"\t"),
     False, (logging.ERROR, "FPGA tbin header hash mismatch")),
    ("keyed for 28", signed({"DEV_TYPE": 32}, key_types=[28]),
     False, (logging.ERROR, "FPGA tbin header hash mismatch")),
    ("no device type", signed({"ver": "1.0"}),
     False, (logging.WARNING, "FPGA tbin header missing dev_type/DEV_TYPE")),
    ("device type not a number", signed({"DEV_TYPE": "x"}, key_types=[]),
     False, (logging.ERROR, "FPGA tbin header parse error: ")),
    ("header not JSON", signed("{oops", key_types=[]),
     False, (logging.ERROR, "FPGA tbin header parse error: ")),
    ("header not UTF-8", image_signer.patched(GOOD, 80 + 12, b"\xff"),
     False, (logging.ERROR, "FPGA tbin header parse error: 'utf-8' codec can't decode byte 0xff "
                            "in position 12: invalid start byte")),
    ("11 bytes", GOOD[:11], False, (logging.ERROR, "FPGA tbin header parse error: ")),
    ("40 bytes", GOOD[:40], False, (logging.ERROR, "FPGA tbin header parse error: ")),
]


@pytest.mark.parametrize("data, answer, refusal",
                         [c[1:] for c in CONTAINERS], ids=[c[0] for c in CONTAINERS])
def test_container_check(tmp_path, fpga_log, data, answer, refusal):
    assert FpgaTool(FakeConn())._checkFileHeader(write(tmp_path, "fw.tbin", data)) is answer
    if answer:
        assert fpga_log(logging.DEBUG)[-1] == "FPGA tbin hash verify success"
        return
    level, message = refusal
    assert any(m.startswith(message) for m in fpga_log(level))
    if message.endswith("header hash mismatch"):
        assert "FPGA tbin image hash mismatch" not in fpga_log()
    if level == logging.WARNING:
        assert fpga_log(logging.ERROR)[-1].startswith("FPGA tbin header parse error: ")


@pytest.mark.timeout(10)  # a check waiting on the FIFO would otherwise hold the run
@pytest.mark.parametrize("thing", NOT_FILES, ids=NOT_FILES.keys())
def test_container_check_refuses_what_is_not_a_file_at_once(tmp_path, fpga_log, thing):
    path = tmp_path / "fw.tbin"
    with not_a_file_at(path, thing) as expected_errno:
        started = time.monotonic()
        answer = FpgaTool(FakeConn())._checkFileHeader(str(path))
        took = time.monotonic() - started
    assert answer is False and took < 2
    assert fpga_log(logging.ERROR) == [
        f"FPGA image file not readable: {path}, "
        f"[Errno {expected_errno}] {os.strerror(expected_errno)}: '{path}'"]


def test_bare_image_header_is_not_read(tmp_path, fpga_log):
    path = write(tmp_path, "any.Bin", b"\xff" * 7)
    assert FpgaTool(FakeConn())._checkFileHeader(path)
    assert fpga_log(logging.DEBUG) == [f"FPGA image header check: {path}, size=7"]


@pytest.mark.parametrize("name, make, message", [
    ("a.bin", lambda p: p.write_bytes(b"1"), None),
    ("a.TBIN", lambda p: p.write_bytes(b"1"), None),
    ("missing.txt", lambda p: None, "FPGA image path not found: "),
    ("dangling.bin", lambda p: p.symlink_to(p.parent / "nowhere"), "FPGA image path not found: "),
    ("a.bin.bak", lambda p: p.write_bytes(b"1"), "FPGA image file type error: "),
    (".bin", lambda p: p.write_bytes(b"1"), "FPGA image file type error: "),
    ("noext", lambda p: p.write_bytes(b"1"), "FPGA image file type error: "),
    ("dir.bin", lambda p: p.mkdir(), "FPGA image not found: "),
    ("empty.bin", lambda p: p.write_bytes(b""), "FPGA image is empty: "),
])
def test_update_file_check(tmp_path, fpga_log, name, make, message):
    path = tmp_path / name
    make(path)
    assert FpgaTool(FakeConn())._checkUpdateFile(str(path)) is (message is None)
    assert fpga_log() == ([] if message is None else [message + str(path)])


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads any file")
def test_unreadable_file(tmp_path, fpga_log):
    path = tmp_path / "locked.tbin"
    path.write_bytes(GOOD)
    path.chmod(0)
    tool = FpgaTool(FakeConn())
    assert not tool._checkUpdateFile(str(path)) and not tool._checkFileHeader(str(path))
    assert all(m.startswith(f"FPGA image file not readable: {path}, ") for m in fpga_log())


@pytest.mark.parametrize("version, passes", [("0.1.0.6", True), ("0.1.0.5", False)])
def test_control_firmware_version(version, passes, fpga_log):
    conn = FakeConn()
    conn.answers[b"GET_FW_VER"] = version
    assert FpgaTool(conn)._checkControlFwVersion() is passes
    assert fpga_log(logging.WARNING) == ([] if passes else [
        f"RIS control FW version {VER(version)} is lower than minimum required version 0.1.0.6"])


# -- construction, arguments and the module ------------------------------------------------

def test_construction_failures(clock):
    with pytest.raises(ValueError, match="^Either connection or address must be provided$"):
        FpgaTool()
    with pytest.raises(ConnectionError, match="^Cannot connect to 127.0.0.9:5025$"):
        FpgaTool(address="127.0.0.9")
    with pytest.raises(TypeError, match="address"):
        FpgaTool(FakeConn(), address=b"127.0.0.1")
    with pytest.raises(TypeError, match="port"):
        FpgaTool(FakeConn(), port="5025")


# 2**63 - 1 is the control that fits; a float counts as int() of it.
@pytest.mark.parametrize("number", [2**63 - 1, 2**63, -2**63 - 1, 2**200, 1e308],
                         ids=["2**63-1", "2**63", "-2**63-1", "2**200", "1e308"])
def test_a_device_type_past_64_bits_is_one_more_unsupported_type_printed_whole(tmp_path, fpga_log,
                                                                               number):
    whole = int(number)
    conn = FakeConn()
    tool = FpgaTool(conn)
    ret = tool.initFpga(number)
    assert (ret.RetCode, ret.RetMsg) == (
        RetCode.WARNING, f"Device type {whole} is not supported for FPGA update.")
    container = image_signer.write(tmp_path / "t.tbin", {"DEV_TYPE": [28]}, b"abcd")
    ret = tool.processFpgaUpdate(str(container), number)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR, "FPGA image header check failed.")
    assert f"FPGA tbin device type mismatch: {whole} & [28]" in fpga_log(logging.ERROR)
    assert conn.lines == []
    # Programmed as a type with no steps of its own: no erase before, no reinit after.
    assert tool._fpgaProgramFile(write(tmp_path, "i.bin", b"abc"), number) is True
    words = [line.split(b" ")[0].strip() for line in conn.lines if line.startswith(b"FPGA")]
    assert words[0] == b"FPGA_RST_PAGE_PTR" and words[-2:] == [b"FPGA_DONE", b"FPGA_REFRESH"]


@pytest.mark.parametrize("port", [2**63, -2**63 - 1, 1e308], ids=["2**63", "-2**63-1", "1e308"])
def test_a_port_past_64_bits_fails_the_connect_printed_whole(clock, port):
    with pytest.raises(ConnectionError, match=f"^Cannot connect to 127.0.0.1:{int(port)}$"):
        FpgaTool(address="127.0.0.1", port=port)


@pytest.mark.parametrize("call", [
    lambda t: t._checkUpdateFile(b"a.bin"),
    lambda t: t._checkFileHeader(Path("a.bin")),
    lambda t: t._fpgaProgramFile(1),
    lambda t: t._fpgaProgramFile("a.bin", "thirty-two"),
    lambda t: t.processFpgaUpdate(b"a.bin"),
    lambda t: t.initFpga([32]),
])
def test_argument_types_are_refused_before_any_command(call):
    conn = FakeConn()
    with pytest.raises(TypeError):
        call(FpgaTool(conn))
    assert conn.lines == []


def test_module_constants():
    assert (QEXFpga._RECV_SIZE, QEXFpga._FPGA_FW_VER_MIN, QEXFpga._FPGA_VER_MIN_DEV32,
            QEXFpga._DEVICE_WHITELIST) == (1024, "0.1.0.6", "0.2.3.4", [32])
    assert QEXFpga.logger.name == "FPGA"


@pytest.mark.parametrize("prepare, expected", [
    ("", "INFO stdout %(asctime)s - %(name)s [%(levelname)s] %(message)s False"),
    ("logging.basicConfig(level=logging.ERROR, stream=sys.stderr, format='%(message)s');",
     "ERROR stderr %(message)s False"),
])
def test_import_sets_up_root_logging_only_once(prepare, expected):
    code = (
        "import logging, sys;" + prepare + "import orvcore.QEXFpga;"
        "root = logging.getLogger(); (h,) = root.handlers;"
        "print(logging.getLevelName(root.level), 'stdout' if h.stream is sys.stdout else 'stderr',"
        " h.formatter._fmt, 'orvcore.QEXCommService' in sys.modules)")
    out = subprocess.run([sys.executable, "-c", code], check=True, capture_output=True,
                         text=True).stdout
    assert out.strip() == expected


def test_init_with_answers_in_two_segments(sim, clock):
    sim.shapes = Shapes(nagle=True)
    conn = _TCPConn(sim.host)
    assert conn.initConnection()
    ret = FpgaTool(conn).initFpga(32)
    conn.closeConnection()
    assert ret.RetCode is RetCode.OK
    assert (ret.RetData["fpga_id"], ret.RetData["fpga_version"]) == (sim.fpga_id, sim.version)
