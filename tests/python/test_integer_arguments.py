"""Integers of any size where an operation takes a number: a value past 64 bits gets the
answer any other unfit value gets (the operation's own result or the error Python raises),
never a conversion error of the binding."""

import logging

import pytest

import orvcore._orvcore as native
from orvcore.ORVCoreService import ORVCoreService
from orvcore.QEXCommService import _TCPConn, _webConn
from orvcore import QEXDFU
from orvcore.QEXFpga import FpgaTool
from orvcore.QEXPublic import DevInterface, RetCode
from orvcore.QEXUtils import RetType
from orvcore.qexdev.device import Device, getDevClassInfo

from fpga_instrument import FpgaInstrument

# Whole numbers that name no device type, no interface flag set and no port.
UNFIT = [-1, -5, 2**31, 2**63 - 1, 2**63, -2**63 - 1, 10**30]
UNFIT_IDS = ["-1", "-5", "2**31", "2**63-1", "2**63", "-2**63-1", "10**30"]
unfit = pytest.mark.parametrize("number", UNFIT, ids=UNFIT_IDS)


@pytest.mark.parametrize("number", UNFIT + [1e30], ids=UNFIT_IDS + ["1e30"])
def test_a_direct_init_with_no_device_type_answers_the_unknown_type(env, number):
    ret = ORVCoreService().initDev("S1", "10.0.0.2", number)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_INIT_OBJECT,
                                         f"Unknown device type for direct init: {number}")
    assert env.comm.connects == []


@pytest.mark.parametrize("number", UNFIT + [2**200, 1e308], ids=UNFIT_IDS + ["2**200", "1e308"])
def test_a_type_no_device_has_is_refused_printed_whole(number):
    with pytest.raises(ValueError, match=rf"^{int(number)} is not a valid QEXDevType$"):
        getDevClassInfo(number)


@pytest.mark.parametrize("number, held", [(2**63, 2**63 - 1), (2**200, 2**63 - 1),
                                           (1e308, 2**63 - 1), (-2**63 - 1, -2**63)],
                         ids=["2**63", "2**200", "1e308", "-2**63-1"])
def test_a_driver_holds_a_type_past_64_bits_as_its_nearest_int64(number, held):
    assert Device("S1", "x", number, _webConn("S1", None, "c1")).devtype == held


@unfit
def test_the_scan_table_path_ignores_the_device_type(env, number):
    ret = ORVCoreService().initDev("S9", "", number)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_SCAN,
                                         "CAN NOT find key:'S9' from scan result")


def test_true_is_device_type_one(env):
    native.testing.use_device_class(1, "service_fakes", "FakeDriver")
    assert ORVCoreService().initDev("S1", "where", True).RetCode is RetCode.OK
    assert env.comm.connects == [("S1", "where", DevInterface.LAN)]


@unfit
def test_a_scan_of_no_interface_flag_set_is_refused_as_the_flag_refuses_it(env, number):
    with pytest.raises(ValueError, match=rf"^{number} is not a valid DevInterface$"):
        ORVCoreService().scanDevices(number, callback=lambda mode, interfaces: None)


@unfit
def test_a_port_out_of_range_fails_the_connect_as_the_socket_refuses_it(number, caplog):
    link = _TCPConn("127.0.0.1", number)
    link.PORT = number
    with caplog.at_level(logging.ERROR, logger="Comm"):
        assert link.initConnection(1) is False
    failures = [r.exc_info[1] for r in caplog.records if r.exc_info]
    assert failures and all(isinstance(f, OverflowError) for f in failures)
    assert str(failures[0]) == "connect(): port must be 0-65535."


@pytest.mark.parametrize("retry", [-1, -2**63 - 1], ids=["-1", "-2**63-1"])
def test_no_attempt_for_a_negative_retry_count(retry, caplog):
    with caplog.at_level(logging.ERROR, logger="Comm"):
        assert _TCPConn("127.0.0.1", 1).initConnection(retry) is False
    assert caplog.records == []


def test_a_port_that_is_no_integer_is_refused_as_python_refuses_one():
    with pytest.raises(TypeError, match="^'float' object cannot be interpreted as an integer$"):
        _TCPConn("127.0.0.1", 1.5)


class RecordingConn:
    """An application's connection object that records the read sizes it is handed."""

    def __init__(self):
        self.sizes = []

    def sendRawBytes(self, data):
        pass

    def recvRawBytes(self, size):
        self.sizes.append(size)
        return b"#202ok\r\n"


@pytest.mark.parametrize("size", [-1, 2**63, -2**63 - 1, 10**30],
                         ids=["-1", "2**63", "-2**63-1", "10**30"])
def test_a_read_size_reaches_the_connection_as_given(size):
    conn = RecordingConn()
    tool = FpgaTool(conn)
    assert tool._sendCmd("FPGA_READ", size=size, isdecode=False) == b"ok"
    assert tool._getRecv(size=size) == "#202ok\r\n"
    assert conn.sizes == [size, size]


def test_a_negative_read_size_is_refused_by_the_link_as_its_reads_refuse_one(clock, caplog):
    with FpgaInstrument() as sim:
        tool = FpgaTool(address=sim.host)
        with caplog.at_level(logging.ERROR, logger="Comm"):
            assert tool._sendCmd("FPGA_GET_ID", size=-1, isdecode=False) == b""
            assert tool._getRecv(size=-1) == ""
        tool.disconnect()
    errors = [r.getMessage() for r in caplog.records if r.levelno >= logging.ERROR]
    assert errors == ["recvRawBytes exception: negative buffersize in recv"] * 2


@pytest.mark.parametrize("number", [2**63, -2**63 - 1, 10**30], ids=["2**63", "-2**63-1", "10**30"])
def test_a_scanned_type_past_64_bits_is_kept_whole_and_fails_the_init_as_any_unknown_one(env,
                                                                                        number):
    svc = ORVCoreService()
    lines = [f"S7,10.0.0.7,{number}"]
    svc.scanDevices(callback=lambda mode, interfaces: RetType(data=lines))
    assert svc.getScanInfo().RetData == {"S7": ["10.0.0.7", number, False]}
    ret = svc.initDev("S7")
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_INIT_OBJECT, "Dev init exception")
    assert env.comm.connects == []


@pytest.mark.parametrize("number", [2**63, -2**63 - 1, 10**30], ids=["2**63", "-2**63-1", "10**30"])
def test_the_updater_keeps_a_scanned_type_past_64_bits_whole(number):
    parse = getattr(QEXDFU, "__parseScanedResult")
    lines = [f" S1 , A , {number} , DFU "]
    assert parse(lines) == {"S1": ("A", number, True)}
    assert lines == [f"S1,A,{number},DFU"]
