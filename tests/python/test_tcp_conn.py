"""The TCP command link through its Python class, against the simulated instrument."""

import logging
import socket
import threading
import time

import pytest

from orvcore.QEXCommService import DevConnection, _TCPConn
from orvcore.QEXPublic import RetCode
from orvcore.QEXUtils import RetType, RspType

from link_fixtures import logged_failure
from tcp_instrument import (BASE_DIALOGUE, BLANKS, DROP, EMPTY, INVALID_UTF8, SILENT, Dialogue,
    Reply, TcpInstrument, mirror)

TIMEOUT = 0.15  # the links' reply time-out in these tests: real waits stay short

DIALOGUE = Dialogue(BASE_DIALOGUE, {
    "PAD?": Reply.text("  1.2.11"),
    "ZERO?": Reply(data=b"\x00"),
    "WIDE?": Reply(data=b"\x01\x00"),
    "DIGIT?": Reply.text("0"),
    "NINE?": Reply(data=b"\x01" + bytes(8)),
    "TOPBIT?": Reply(data=b"\x80" + bytes(7)),
    "ERRTEXT?": Reply.text("ERROR 12"),
    "TRUE?": Reply(data=b"\x05"),
    "BLOB": Reply.text("stored"),
    "BAD": Reply.refuse(),
    "SILENT?": SILENT,
    "LATE?": Reply.text("late").late(0.6),
    "SOON?": Reply.text("soon").late(0.05),
    "SPLIT?": Reply.text("abcdef").split(2, 0.02),
    "DROP": DROP,
    "EMPTY?": EMPTY,
    "BLANKS?": BLANKS,
    "UTF?": INVALID_UTF8,
    "ESC?": Reply(data=b"a\\tb\xe9\\x41"),
    "SURROGATES?": Reply(data=b"\\udcff \\ud83d\\ude00"),
})


@pytest.fixture
def sim():
    with TcpInstrument(DIALOGUE) as instrument:
        yield instrument


@pytest.fixture
def link(sim, clock, comm_messages):
    conn = _TCPConn(sim.host, sim.port)
    assert conn.initConnection() is True
    conn.setConnTimeout(TIMEOUT)
    clock.clear_sleeps()
    comm_messages.clear()
    yield conn
    conn.closeConnection()


def test_new_link_opens_nothing(sim, comm_messages):
    conn = _TCPConn(sim.host, sim.port)
    ret = conn.sendCmd("VER?\r\n", RspType.RSP_STRING)
    assert ret.RetCode is RetCode.ERROR_COMM_NOT_INIT
    assert ret.RetMsg == "TCP connection not init, please init network first"
    assert conn.closeConnection() is True
    assert conn.initConnection(0) is False
    assert comm_messages() == ["TCP connection not init, please init network first",
                      "Socket not init, skip closing"]
    assert sim.connections == 0
    with pytest.raises(AttributeError):
        conn.setConnTimeout(1)


def test_construction_defaults_and_class_constants():
    conn = _TCPConn()
    assert isinstance(conn, DevConnection)
    assert conn.PORT == 5025 and conn.HOST.count(".") == 3
    assert (_TCPConn.BUF_SIZE, _TCPConn.delay, _TCPConn.win_min_delay,
            _TCPConn.worst_perf_time) == (1024, True, 0.015, 0)
    assert conn._logger is logging.getLogger("Comm")


def test_connect_logs_and_settles(sim, clock, comm_messages):
    conn = _TCPConn(sim.host, sim.port)
    assert conn.initConnection() is True
    assert comm_messages() == ["Setting timeout to 3 sec",
                      f"0) TCP connected to {sim.host}:5025",
                      "Enable keepalive",
                      "[Linux] Setting TCP keepalive: idle=10s, interval=5s"]
    assert comm_messages(logging.INFO) == [f"0) TCP connected to {sim.host}:5025",
                                           "Enable keepalive"]
    assert clock.sleeps == [0.005]
    assert conn.getConnAvailable() is True
    conn.closeConnection()


def test_connect_failures_are_logged_and_reported(clock, comm_messages):
    with TcpInstrument() as sim:
        host = sim.host
    conn = _TCPConn(host, 5025)  # nobody listens there any more
    assert conn.initConnection(2) is False
    assert comm_messages() == [m for _ in range(2) for m in
                      ("Setting timeout to 3 sec", f"TCP exception while connecting to {host}:5025")]
    assert conn.sendCmd("VER?\r\n").RetCode is RetCode.ERROR_COMM_NOT_INIT
    assert _TCPConn(host, 70000).initConnection(1) is False
    assert comm_messages()[-1] == f"Other exception while connecting to {host}:70000"


@pytest.mark.parametrize("cmd, rsp, expected", [
    ("PAD?\r\n", RspType.RSP_STRING, "1.2.11"),
    (b"BLOB\r\n", RspType.RSP_LIST, "stored"),
    ("ZERO?\r\n", RspType.RSP_INT, 0),
    ("WIDE?\r\n", RspType.RSP_INT, 256),
    ("DIGIT?\r\n", RspType.RSP_INT, 3149066),  # the bytes of "0\r\n", not the digit
    ("NINE?\r\n", RspType.RSP_INT, 2 ** 64),  # any size, as int.from_bytes reads it
    ("TOPBIT?\r\n", RspType.RSP_INT, 2 ** 63),
    ("ERRTEXT?\r\n", RspType.RSP_INT, int.from_bytes(b"ERROR 12\r\n", "big")),
    ("ZERO?\r\n", RspType.RSP_BOOL, False),
    ("TRUE?\r\n", RspType.RSP_BOOL, True),
])
def test_replies_convert_by_type(link, comm_messages, cmd, rsp, expected):
    ret = link.sendCmd(cmd, rsp)
    assert ret.RetCode is RetCode.OK
    assert ret.RetData == expected and type(ret.RetData) is type(expected)
    assert comm_messages(logging.DEBUG)[0] == f'[CMD][SEND] "{cmd.rstrip()!s}"'
    assert comm_messages(logging.DEBUG)[1].startswith("[CMD][RECV] b'")


@pytest.mark.parametrize("rsp", [RspType.RSP_STRING, RspType.RSP_INT, RspType.RSP_BOOL])
def test_refusal_for_every_reply_type(link, comm_messages, rsp):
    ret = link.sendCmd(" BAD\r\n", rsp)
    assert ret.RetCode is RetCode.ERROR_SEND_CMD
    assert ret.RetMsg == "Wrong response(0xFF), please check cmd:BAD is valid or not"
    assert ret.RetMsg in comm_messages(logging.ERROR)
    listed = link.sendCmd(b"BAD\r\n", RspType.RSP_LIST)
    assert listed.RetMsg == "Wrong response(0xFF), please check cmd:b'BAD' is valid or not"
    assert link.getConnAvailable() is True


def test_blank_replies_pause_through_the_clock(link, clock, comm_messages):
    link.setConnTimeout(1)  # the blanks come 0.2 s apart
    ret = link.sendCmd("BLANKS?\r\n", RspType.RSP_STRING, 0.25)
    assert (ret.RetCode, ret.RetData) == (RetCode.OK, "")
    assert clock.sleeps == [0.25, 0.25, 0.25]
    assert comm_messages(logging.DEBUG).count(
        "retry due to zero size of recv_data: b'\\r\\n'") == 3


CLOSED_BY_PEER = (RetCode.ERROR_SEND_CMD_TIMEOUT, "TCP cmd exception: connection closed by peer",
                  None)


def outcome(ret):
    return ret.RetCode, ret.RetMsg, ret.RetData


@pytest.mark.parametrize("cmd, rsp", [
    ("EMPTY?\r\n", RspType.RSP_STRING),
    (b"EMPTY?\r\n", RspType.RSP_LIST),
    ("EMPTY?\r\n", RspType.RSP_INT),
    ("EMPTY?\r\n", RspType.RSP_BOOL),
])
def test_end_of_stream_fails_each_attempt_and_leaves_the_link_closed(link, sim, clock,
                                                                     comm_messages, cmd, rsp):
    assert outcome(link.sendCmd(cmd, rsp)) == CLOSED_BY_PEER
    assert comm_messages(logging.ERROR).count(
        "connection closed by peer, trying to disconnect then reconnnect") == 3
    assert sim.wait_received(3) == [b"EMPTY?\r\n"] * 3 and sim.connections == 3
    assert clock.sleeps == [0.005, 0.005]  # the reconnects settling; no wait for a reply
    assert link.pureSendTcpCmd("VER?\r\n").RetCode is RetCode.ERROR_COMM_NOT_INIT


@pytest.mark.parametrize("closing, first", [
    (DROP, CLOSED_BY_PEER),
    (Reply.text("a").dropped_after(), (RetCode.OK, None, "a")),
], ids=["instead of answering", "after answering"])
def test_a_peer_closing_on_a_line_costs_no_other_command(clock, closing, first):
    with TcpInstrument(Dialogue(entries={"A?": closing}), default=mirror) as sim:
        conn = _TCPConn(sim.host, sim.port)
        assert conn.initConnection()
        conn.setConnTimeout(TIMEOUT)
        results = [outcome(conn.sendCmd(c, RspType.RSP_STRING)) for c in ("A?\n", "B?\n", "C?\n")]
        conn.closeConnection()
        received = sim.received
    assert results == [first, (RetCode.OK, None, "= B?"), (RetCode.OK, None, "= C?")]
    # Only a command whose exchange failed goes out again, on a new connection.
    assert received == [b"A?\n"] * (3 if closing is DROP else 1) + [b"B?\n", b"C?\n"]


def test_a_connection_the_peer_closed_is_replaced_before_writing(link, sim, comm_messages):
    closed = threading.Event()
    sim.on_event(lambda kind, _data: kind == "CLOSE" and closed.set())
    assert link.sendCmd("DROP\r\n").RetCode is RetCode.OK  # wants no reply
    assert closed.wait(5)
    comm_messages.clear()
    assert link.sendCmd("VER?\r\n").RetCode is RetCode.OK
    assert sim.wait_received(2) == [b"DROP\r\n", b"VER?\r\n"] and sim.connections == 2
    assert comm_messages(logging.ERROR) == []  # found before writing: no attempt lost


def test_a_reply_no_command_read_answers_no_later_command(link, sim, comm_messages):
    ret = link.sendCmd("VER?\r\n")
    assert ret.RetCode is RetCode.OK and ret.RetData is None
    assert sim.wait_received(1) == [b"VER?\r\n"]
    assert sim.wait_answered(1)  # the instrument's reply arrives and nobody reads it
    assert link.sendCmd("DIGIT?\r\n", RspType.RSP_STRING).RetData == "0"
    assert comm_messages(logging.WARNING) == ["Stale reply data dropped: 8 bytes"]


def test_a_split_reply_is_gathered_whole(link):
    assert link.sendCmd("SPLIT?\r\n", RspType.RSP_STRING).RetData == "abcdef"
    assert link.sendCmd("VER?\r\n", RspType.RSP_STRING).RetData == "1.2.11"


def test_silence_costs_three_timeouts_and_two_reconnects(link, sim, comm_messages, caplog):
    ret = link.sendCmd("SILENT?\r\n", RspType.RSP_STRING)
    assert ret.RetCode is RetCode.ERROR_SEND_CMD_TIMEOUT
    assert ret.RetMsg == "TCP cmd exception: timed out"
    errors = comm_messages(logging.ERROR)
    assert errors.count("timed out, trying to disconnect then reconnnect") == 3
    failure = logged_failure(caplog, "timed out, trying to disconnect then reconnnect")
    assert isinstance(failure.exc_info[1], OSError) and str(failure.exc_info[1]) == "timed out"
    assert "Traceback" not in failure.getMessage()
    assert comm_messages(logging.INFO).count("Socket disconnected, reconnecting") == 2
    assert sim.connections == 3
    assert link.getConnAvailable() is False


def test_an_answer_that_cannot_be_read_fails_the_one_command(link, sim):
    ret = link.sendCmd("UTF?\r\n", RspType.RSP_STRING)
    assert ret.RetCode is RetCode.ERROR_SEND_CMD
    assert ret.RetMsg == "TCP cmd exception: UTF?\r\n"
    assert sim.received == [b"UTF?\r\n"] and sim.connections == 1


@pytest.mark.parametrize("cmd, rsp", [
    ("SILENT?\r\n", RspType.RSP_STRING),
    ("LATE?\r\n", RspType.RSP_STRING),
    ("SOON?\r\n", RspType.RSP_STRING),
    ("SPLIT?\r\n", RspType.RSP_STRING),
    ("DROP\r\n", RspType.RSP_STRING),
    ("DROP\r\n", RspType.RSP_BOOL),
    ("EMPTY?\r\n", RspType.RSP_BOOL),
    ("UTF?\r\n", RspType.RSP_STRING),
    ("BAD\r\n", RspType.RSP_INT),
    ("VER?\r\n", RspType.RSP_LIST),  # text where bytes are due
])
def test_no_fault_blocks_past_the_time_outs(link, cmd, rsp):
    start = time.monotonic()
    ret = link.sendCmd(cmd, rsp)
    follow_up = link.sendCmd("VER?\r\n", RspType.RSP_STRING)
    elapsed = time.monotonic() - start
    assert isinstance(ret, RetType)
    # Two commands of at most three reads each, plus loopback reconnects.
    assert elapsed < 6 * TIMEOUT + 1.0
    assert follow_up.RetCode in (RetCode.OK, RetCode.ERROR_SEND_CMD_TIMEOUT)


def test_batches_stop_at_the_first_failure(link, sim, comm_messages):
    ret = link.sendCmd(["VER?\r\n", "BAD\r\n", "*IDN?\r\n"], RspType.RSP_STRING)
    assert ret.RetMsg == "Wrong response(0xFF), please check cmd:BAD is valid or not"
    assert "[BatchCmd]: " + ret.RetMsg in comm_messages(logging.ERROR)
    assert sim.received == [b"VER?\r\n", b"BAD\r\n"]
    assert link.sendCmd(["VER?\r\n", "*IDN?\r\n"], RspType.RSP_STRING).RetData.startswith("ORV,")

    as_one = link.sendCmd(("VER?\r\n", "*IDN?\r\n"), RspType.RSP_STRING)
    assert as_one.RetCode is RetCode.ERROR_SEND_CMD
    assert as_one.RetMsg == "TCP cmd exception: ('VER?\\r\\n', '*IDN?\\r\\n')"
    with pytest.raises(ValueError):
        link.sendCmd([])
    assert len(sim.received) == 4


def test_close_and_reopen(link, sim, comm_messages):
    assert link.closeConnection() is True
    assert link.closeConnection() is True
    assert comm_messages(logging.DEBUG).count("Closed socket") == 2
    assert link.getConnAvailable() is False
    ret = link.pureSendTcpCmd("VER?\r\n")
    assert ret.RetCode is RetCode.ERROR_COMM_NOT_INIT
    assert ret.RetMsg == "TCP connection not ready, please check network status"
    assert link.sendCmd("VER?\r\n", RspType.RSP_STRING).RetData == "1.2.11"
    assert "Socket disconnected, reconnecting" in comm_messages(logging.INFO)
    assert sim.connections == 2
    assert link.initConnection() is True and link.getConnAvailable() is True


def test_time_out_is_stored_and_outlives_the_socket(link, comm_messages):
    link.setConnTimeout(0.5)
    link.setConnTimeout(0)
    link.setConnTimeout()
    assert comm_messages() == ["Setting timeout to 0 sec"] * 3
    with pytest.raises(ValueError):
        link.setConnTimeout(-1)
    with pytest.raises(TypeError):
        link.setConnTimeout("2")
    link.closeConnection()
    comm_messages.clear()
    link.sendCmd("VER?\r\n")
    assert "Setting timeout to 0 sec" in comm_messages()
    link.setConnTimeout(TIMEOUT)


def test_raw_channel(link, sim):
    with pytest.raises(TypeError):
        link.sendRawBytes("VER?\r\n")
    with pytest.raises(TypeError):
        link.sendRawBytes(bytearray(b"VER?\r\n"))
    with pytest.raises(TypeError):
        link.sendRawBytes(None)
    assert link.sendRawBytes(b"") is True
    assert link.sendRawBytes(b"VER?\r\n") is True
    assert link.recvRawBytes() == b"1.2.11\r\n"
    assert link.pureSendTcpCmd("ESC?\r\n") is None
    assert link.pureRecvTcp().RetData == "a\tb\xe9A"
    link.pureSendTcpCmd("SURROGATES?\r\n")  # decoded as the host's own decoder does
    assert link.pureRecvTcp().RetData == b"\\udcff \\ud83d\\ude00".decode("unicode-escape")
    timed_out = link.pureRecvTcp(16)
    assert (timed_out.RetCode, timed_out.RetMsg) == (RetCode.ERROR_SEND_CMD, "TCP recv timeout")
    assert link.recvRawBytes(8) == b""
    link.closeConnection()
    assert link.sendRawBytes(b"x") is False
    assert link.recvRawBytes() == b""
    assert link.pureRecvTcp().RetCode is RetCode.ERROR_COMM_NOT_INIT


def test_availability_counts_any_connection_to_the_peer(sim, clock, comm_messages):
    never = _TCPConn(sim.host, sim.port)
    assert never.getConnAvailable() is None
    assert comm_messages() == [f"Remote connection({sim.host}:5025) not found",
                      "Socket not init, skip closing", "None"]
    closed = _TCPConn(sim.host, sim.port)
    closed.initConnection()
    closed.closeConnection()

    comm_messages.clear()
    with socket.create_connection((sim.host, sim.port), timeout=1):
        # Someone else's connection to the instrument: the flags stay as they are, unlogged.
        assert never.getConnAvailable() is None
        assert closed.getConnAvailable() is False
        assert comm_messages() == []
    assert closed.getConnAvailable() is False
    assert comm_messages() == [f"Remote connection({sim.host}:5025) not found", "Closed socket",
                      "<socket.socket [closed] fd=-1, family=2, type=1, proto=0>"]


def test_lost_connection_is_found_and_reopened(link, sim):
    link.sendCmd("DROP\r\n")
    deadline = time.monotonic() + 2
    while link.getConnAvailable() and time.monotonic() < deadline:
        time.sleep(0.01)
    assert link.getConnAvailable() is False
    assert link.sendCmd("VER?\r\n", RspType.RSP_STRING).RetData == "1.2.11"
    assert sim.connections == 2


def test_blocking_calls_release_the_gil(link, sim):
    done = threading.Event()
    worker = threading.Thread(target=lambda: (link.sendCmd("SILENT?\r\n", RspType.RSP_STRING),
                                              done.set()))
    worker.start()
    sim.wait_received(1)
    spins = 0  # Python runs here only while the worker waits without the GIL
    while not done.is_set() and spins < 10**8:
        spins += 1
    worker.join(5)
    assert done.is_set() and spins > 10000


def test_python_subclass_overrides_reach_the_core(sim, clock):
    class CountingLink(_TCPConn):
        opened = 0

        def initConnection(self, retry=3):
            CountingLink.opened += 1
            return super().initConnection(retry)

    conn = CountingLink(sim.host, sim.port)
    conn.initConnection()
    conn.closeConnection()
    # The reconnect inside sendCmd goes through the subclass, as self.initConnection() would.
    assert conn.sendCmd("VER?\r\n", RspType.RSP_STRING).RetData == "1.2.11"
    assert CountingLink.opened == 2
    conn.closeConnection()


def test_instrument_gone_for_good(sim, clock, comm_messages):
    conn = _TCPConn(sim.host, sim.port)
    conn.initConnection()
    conn.setConnTimeout(TIMEOUT)
    sim.stop()
    # The closed connection shows at once; every reconnect fails and the command ends with
    # the socket error.
    start = time.monotonic()
    ret = conn.sendCmd("VER?\r\n", RspType.RSP_STRING)
    assert time.monotonic() - start < 3 * TIMEOUT + 1.0
    assert ret.RetCode is RetCode.ERROR_SEND_CMD_TIMEOUT
    assert ret.RetMsg.startswith("TCP cmd exception: [Errno ")
    errors = comm_messages(logging.ERROR)
    assert errors.count(f"TCP exception while connecting to {sim.host}:5025") >= 6
    assert conn.getConnAvailable() is False
