"""The USB-SPI link through the fake bridge package."""

import logging
import threading

import pytest

from orvcore.QEXCommService import _SPIRet, _SPITracSeq, _USBConn
from orvcore.QEXPublic import RetCode
from orvcore.QEXUtils import RspType

from link_fixtures import logged_failure
from usb_fixtures import messages

WRONG_ACK = "Wrong ACK, please check USB connection and your device is powered on."
NOT_READY = "USB connection not ready, please check USB status"


@pytest.fixture
def link(bench, clock, comm_log):
    """An initialised link to bridge "A1B2", its set-up traffic forgotten."""
    conn = _USBConn("A1B2-4410")
    assert conn.initConnection() is True
    bench.transfers.clear()
    comm_log.clear()
    clock.clear_sleeps()
    return conn


def written(bench):
    return [data for _, data, _ in bench.transfers]


def test_init_opens_by_bridge_serial_in_spi_mode_0(bench, comm_log):
    conn = _USBConn("FT9X-4410")
    assert conn._usb_serial == "FT9X"
    assert conn.getConnAvailable() is None
    assert conn.initConnection() is True
    assert conn.getConnAvailable() is True

    import ft4222.SPI as SPI
    import ft4222.SPIMaster as M

    assert bench.opened == ["FT9X"]
    assert bench.setups == [("FT9X", (M.Mode.SINGLE, M.Clock.DIV_4, SPI.Cpha.CLK_LEADING,
                                      SPI.Cpol.IDLE_LOW, M.SlaveSelect.SS0))]
    assert bench.transfers == [("FT9X", b"\x00\x2f", True)]
    assert messages(comm_log) == ["initUSBConnection", "[SEQ_ORIGINAL  ](02): 0xF0 0xF0 ",
                                  "initUSBConnection for USB/SPI OK"]
    assert _USBConn("FT9X")._usb_serial == "FT9X"


def test_header_only_command_round_trip(link, bench, clock, comm_log):
    bench.replies = [b"\xf0\xf0", b"\xf0\xf0\x01\x10\x00\x00\x12\x34"]
    ret = link.sendCmd(b"\x01\x10\xaa\xbb")
    assert ret.RetCode is RetCode.OK and ret.RetMsg is None
    assert ret.RetData == [0x12, 0x34]
    assert written(bench) == [b"\x01\x10", b"\x00\x2f" + bytes(6)]
    assert all(end is True for _, _, end in bench.transfers)
    assert clock.sleeps == [0.01, 0.01]
    assert messages(comm_log, logging.INFO) == [
        "[SEQ_ORIGINAL  ](04): 0x01 0x10 0xAA 0xBB ",
        "[SEQ_WRITE_SEND](02): 0x1001 []",
        "[SEQ_WRITE_ACK ](02): 0xF0F0 []",
        "[SEQ_READ_SEND ](08): 0x2F00 [00 00 00 00 00 00]",
        "[SEQ_READ_ACK  ](08): 0xF0F0 0x1001 0x00 0x00 [12 34]",
    ]


def test_write_only_command_ends_after_good_write_ack(link, bench, clock):
    ret = link.sendCmd(bytearray(b"\x50\x00\xaa\xbb"), rspType=RspType.RSP_INT, user_delay=0.5)
    assert ret.RetCode is RetCode.OK and ret.RetData is None
    assert written(bench) == [b"\x50\x00\xaa\xbb"]
    assert clock.sleeps == [0.5]


def test_healthy_module_reply_is_as_long_as_the_payload(link, bench):
    bench.reply_data = b"1,2"
    ret = link.sendCmd(b"\x03\x00" + b"abc", RspType.RSP_STRING)
    assert ret.RetData == list(b"1,2")
    assert written(bench) == [b"\x03\x00abc", b"\x00\x2f" + bytes(7)]


# Scripted acknowledgements after the command b"\x01\x10" (header 0x1001, header-only write):
# (replies, code, message, transfers, error lines). In the transfers, W is the write, R the
# read request, P a poll of a module that did not acknowledge.
def _ack(header=0xF0F0):
    return header.to_bytes(2, "little")


def _read(cmd_id=0x1001, ret_code=0, header=0xF0F0, payload=b""):
    return _ack(header) + cmd_id.to_bytes(2, "little") + bytes([ret_code, 0]) + payload


TRANSFERS = {"W": b"\x01\x10", "R": b"\x00\x2f" + bytes(4), "P": b"\x00\x2f"}
ID_MSG = "cmd_id(0x1002) of READ ACK is NOT equal to previous WRITE SEND(0x1001)"
ACK_CASES = {
    "write ignored by a busy module, written again once ready": (
        [_ack(0), _ack(0), _ack(), _ack(), _read(payload=b"\x05")], RetCode.OK, None, "WPPWR",
        []),
    "any other header is no acknowledgement either": (
        [_ack(0x0F0F), _ack(), _ack(), _read()], RetCode.OK, None, "WPWR", []),
    "read while busy, read again once ready": (
        [_ack(), _read(header=0), _ack(0), _ack(), _read(payload=b"\x07")], RetCode.OK, None,
        "WRPPR", []),
    "wrong id, then answered": ([_ack(), _read(cmd_id=0x1002), _read()], RetCode.OK, None, "WRR",
                                [ID_MSG]),
    "wrong id three times": ([_ack()] + [_read(cmd_id=0x1002)] * 3, RetCode.ERROR_SEND_CMD,
                             ID_MSG, "WRRR", [ID_MSG] * 3),
    "a busy read between wrong ids is no try": (
        [_ack(), _read(cmd_id=0x1002), _read(header=0), _ack()] + [_read(cmd_id=0x1002)] * 2,
        RetCode.ERROR_SEND_CMD, ID_MSG, "WRRPRR", [ID_MSG] * 3),
    "payload error": ([_ack(), _read(ret_code=1)], RetCode.ERROR,
                      "FW return error: 1:_SPIRet.SPI_RET_ERROR_PAYLOAD", "WR",
                      ["FW return error: 1:_SPIRet.SPI_RET_ERROR_PAYLOAD"]),
    "operation error after a wrong id": ([_ack(), _read(cmd_id=7), _read(ret_code=2)],
                                         RetCode.ERROR,
                                         "FW return error: 2:_SPIRet.SPI_RET_ERROR_OPERATION", "WRR",
                                         None),
    "device error": ([_ack(), _read(ret_code=3)], RetCode.ERROR,
                     "FW return error: 3:_SPIRet.SPI_RET_ERROR", "WR", None),
}


@pytest.mark.parametrize("replies, code, msg, transfers, errors", ACK_CASES.values(),
                         ids=ACK_CASES.keys())
def test_acknowledgement_checks(link, bench, clock, comm_log, replies, code, msg, transfers,
                                errors):
    bench.replies = list(replies)
    ret = link.sendCmd(b"\x01\x10")
    assert ret.RetCode is code
    assert ret.RetMsg == msg
    assert written(bench) == [TRANSFERS[t] for t in transfers]
    assert clock.sleeps == [0.01] * len(transfers)
    if errors is not None:
        assert messages(comm_log, logging.ERROR) == errors


def test_write_only_command_not_taken_is_written_again(link, bench):
    bench.replies = [_ack(0x1234), _ack(), _ack()]
    ret = link.sendCmd(b"\x50\x00")
    assert ret.RetCode is RetCode.OK and ret.RetData is None
    assert written(bench) == [b"\x50\x00", b"\x00\x2f", b"\x50\x00"]


class StuckModule:
    """Answers every transfer with one byte over and over: zeros as a busy module does, 0xFF
    as a bridge whose module is gone."""

    def __init__(self, byte):
        self.byte = byte

    def transfer(self, data):
        return bytes([self.byte]) * len(data)


BUSY = "USB module still busy after 0.25 s: "
STUCK_MODULES = {
    "busy before the write": (0x00, False, "WPPP",
                              BUSY + "the command was not taken; please send it again later"),
    "busy after the write": (0x00, True, "WRPPP",
                             BUSY + "the command was taken but not answered, its setting may "
                             "be applied later; please read the state again"),
    "no module before the write": (0xFF, False, "WPPP", WRONG_ACK),
    "no module after the write": (0xFF, True, "WRPPP", WRONG_ACK),
}


# The pause and the time-out are exact in binary, so the count of polls is too.
@pytest.mark.parametrize("answer, taken_first, transfers, msg", STUCK_MODULES.values(),
                         ids=STUCK_MODULES.keys())
def test_a_module_that_never_acknowledges_fails_the_command_at_the_time_out(
        link, bench, clock, comm_log, answer, taken_first, transfers, msg):
    bench.replies = [_ack()] if taken_first else []
    bench.device = StuckModule(answer)
    link.setConnTimeout(0.25)
    ret = link.sendCmd(b"\x01\x10", user_delay=0.0625)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_SEND_CMD, msg)
    assert written(bench) == [TRANSFERS[t] for t in transfers]
    assert messages(comm_log, logging.ERROR) == [msg]
    # None restores the standing second; each phase's wait counts from the phase's start.
    bench.replies = [_ack()] if taken_first else []
    link.setConnTimeout(None)
    clock.clear_sleeps()
    link.sendCmd(b"\x01\x10", user_delay=0.0625)
    assert sum(clock.sleeps) == 1.0 + (0.0625 if taken_first else 0)


@pytest.mark.parametrize("timeout, error", [
    ("1", TypeError), (-1, ValueError), (float("nan"), ValueError), (float("inf"), OverflowError),
])
def test_a_time_out_that_is_no_wait_is_refused(link, timeout, error):
    with pytest.raises(error):
        link.setConnTimeout(timeout)


FAILURES = {
    "unknown return code": ([_ack(), _read(ret_code=7)], b"\x01\x10",
                            "USB/SPI cmd exception: 7 is not a valid _SPIRet"),
    "short read ack": ([_ack(), _ack() + b"\x01\x10\x00"], b"\x01\x10",
                       "USB/SPI cmd exception: read acknowledgement of 5 bytes has no byte 5"),
    "transfer fails": ([OSError("FT_IO_ERROR")], b"\x01\x10",
                       "USB/SPI cmd exception: OSError: FT_IO_ERROR"),
    "transfer returns text": (["\xf0\xf0"], b"\x01\x10",
                              "USB/SPI cmd exception: expected bytes, got 'str'"),
    "text command": ([], "\x01\x10", "USB/SPI cmd exception: expected a byte string, not 'str'"),
    "no command": ([], None, "USB/SPI cmd exception: expected a byte string, not 'NoneType'"),
}


@pytest.mark.parametrize("replies, cmd, msg", FAILURES.values(), ids=FAILURES.keys())
def test_failures_end_the_command_and_leave_the_link_usable(link, bench, comm_log, replies, cmd,
                                                            msg):
    bench.replies = list(replies)
    ret = link.sendCmd(cmd)
    assert ret.RetCode is RetCode.ERROR_SEND_CMD
    assert ret.RetMsg == msg
    assert messages(comm_log, logging.ERROR)[-1] == msg
    logged_failure(comm_log, msg)
    assert link.sendCmd(b"\x01\x10").RetCode is RetCode.OK


def test_empty_command_sends_and_logs_nothing(link, bench, comm_log):
    assert link.sendCmd(b"").RetCode is RetCode.OK
    assert link.sendCmd(bytearray()).RetCode is RetCode.OK
    assert bench.transfers == [] and comm_log.records == []


def test_close_then_send_fails_after_tracing(link, bench, comm_log):
    assert link.closeConnection() is True
    assert link.getConnAvailable() is False
    assert bench.closed == ["A1B2"]
    assert link.closeConnection() is True
    assert messages(comm_log, logging.INFO) == ["closeUSBConn", "closeUSBConn"]
    comm_log.clear()

    ret = link.sendCmd(b"\x02\x00\x09")
    assert ret.RetCode is RetCode.ERROR_SEND_CMD
    assert ret.RetMsg == "USB/SPI cmd exception: the USB bridge is not open"
    assert bench.transfers == []
    assert messages(comm_log)[:2] == ["[SEQ_ORIGINAL  ](03): 0x02 0x00 0x09 ",
                                      "[SEQ_WRITE_SEND](03): 0x0002 [09]"]
    assert link.initConnection() is True
    assert link.sendCmd(b"\x02\x00\x09").RetCode is RetCode.OK


def test_never_initialised_link(bench, comm_log):
    conn = _USBConn("A1")
    assert conn.closeConnection() is True
    assert messages(comm_log) == ["USB connection not init, skip closing"]
    assert conn.setConnTimeout(5) is None and conn.setConnTimeout() is None
    assert conn.getConnAvailable() is None
    ret = conn.sendCmd(b"\x01\x10")
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_COMM_NOT_INIT, NOT_READY)
    assert bench.transfers == []


def test_failed_open_is_logged_and_keeps_the_earlier_device(link, bench, comm_log):
    bench.open_error = OSError("FT_DEVICE_NOT_OPENED")
    assert link.initConnection() is False
    (error,) = messages(comm_log, logging.ERROR)
    assert error == "USB exception while connecting to A1B2"
    assert "FT_DEVICE_NOT_OPENED" in str(logged_failure(comm_log, error).exc_info[1])
    assert link.getConnAvailable() is True
    assert link.sendCmd(b"\x01\x10").RetCode is RetCode.OK


def test_without_the_package_nothing_crashes(no_ft4222, comm_log):
    conn = _USBConn("A1-4410")
    (error,) = messages(comm_log, logging.ERROR)
    assert error == ("[Import_Exception] USB scan failed due to FT4222 module not found!"
                     "\r\nPlease pip install ft4222")
    logged_failure(comm_log, error)
    comm_log.clear()
    assert conn.initConnection() is False
    assert messages(comm_log, logging.ERROR) == [
        "[Import_Exception] USB scan failed due to FT4222 module not found!\r\n"
        "Please pip install ft4222==1.8.1"]
    ret = conn.sendCmd(b"\x01\x10")
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_COMM_NOT_INIT, NOT_READY)
    assert conn.closeConnection() is True


def test_package_that_fails_to_load_stops_construction(broken_ft4222):
    with pytest.raises(ImportError, match="libft4222.so"):
        _USBConn("A1-4410")


def test_serial_must_be_text(bench):
    with pytest.raises(AttributeError):
        _USBConn(4410)


def test_commands_from_another_thread(link, bench):
    results = []
    worker = threading.Thread(target=lambda: results.append(link.sendCmd(b"\x01\x10\x00")))
    worker.start()
    worker.join(timeout=10)
    assert not worker.is_alive()
    assert results[0].RetCode is RetCode.OK and results[0].RetData == [0]


def test_trace_and_check_helpers(link, comm_log):
    dump = link._USBConn__dumpBytesArray
    assert dump(b"\xf0\xf0\x01\x10\x02\x00\x41", _SPITracSeq.SEQ_READ_ACK) == {
        "header": 0xF0F0, "cmd_id": 0x1001, "ret_code": 2, "reserved": 0, "payload": [0x41]}
    assert dump(b"\x01\x02") == {}
    assert messages(comm_log) == ["[SEQ_READ_ACK  ](07): 0xF0F0 0x1001 0x02 0x00 [41]",
                                  "[SEQ_ORIGINAL  ](02): 0x01 0x02 "]
    check = link._USBConn__checkReadback
    assert check({"header": 0xF0F0, "payload": []}).RetCode is RetCode.OK
    ret = check({"header": 0xF0F0, "cmd_id": 0x1001, "ret_code": 2}, cmd_id=0x1001)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR,
                                         "FW return error: 2:_SPIRet.SPI_RET_ERROR_OPERATION")
    with pytest.raises(ValueError, match="9 is not a valid _SPIRet"):
        check({"header": 0xF0F0, "ret_code": 9})


def test_enumerations_and_class_constants():
    assert [(m.name, m.value) for m in _SPITracSeq] == [
        ("SEQ_ORIGINAL", 0), ("SEQ_WRITE_SEND", 1), ("SEQ_WRITE_ACK", 2), ("SEQ_READ_SEND", 3),
        ("SEQ_READ_ACK", 4)]
    assert [(m.name, m.value) for m in _SPIRet] == [
        ("SPI_RET_OK", 0), ("SPI_RET_ERROR_PAYLOAD", 1), ("SPI_RET_ERROR_OPERATION", 2),
        ("SPI_RET_ERROR", 3)]
    assert _SPITracSeq.__doc__ == "SPI tranaction flow."
    assert _SPIRet.__doc__ == "SPI return code from device."
    assert (_USBConn.delay, _USBConn.win_min_delay, _USBConn.worst_perf_time,
            _USBConn.BUF_SIZE) == (True, 0.015, 0, 256)
