"""The serial link and the serial-port scan against a simulated power detector on a pty."""

import json
import logging
import threading
import time

import pytest

import orvcore._orvcore as native
from orvcore.QEXCommService import QEXCommService, _ComPortConn, _ComPortScanner
from orvcore.QEXPublic import DevInterface, RetCode
from orvcore.QEXUtils import RetType, RspType

from link_fixtures import logged_failure
from serial_detector import STATUS, TAG, SerialDetector

CH340 = "USB VID:PID=1A86:7523 LOCATION=1-1.2:1.0"
UNO = "USB VID:PID=2341:0043 SER=7563331 LOCATION=1-1.3:1.0"
VOLTAGE = '{"CmdId": 4, "Data": [28]}\n'


@pytest.fixture
def detector():
    with SerialDetector() as d:
        yield d


@pytest.fixture
def link(detector, clock):
    conn = _ComPortConn(devPort=detector.port)
    assert conn.initConnection() is True
    yield conn
    conn.closeConnection()


@pytest.fixture
def listed_ports():
    """Installs a port listing; the probes' 0.5 s read time-outs shrink to 0.15 s."""

    def install(*ports):
        native.testing.use_serial_ports(list(ports), timeout_scale=0.3)

    yield install
    native.testing.use_serial_ports(None)


# The link.


def test_link_object_before_any_connection(detector, comm_messages):
    conn = _ComPortConn(detector.port)
    assert (conn._DEVPORT, conn._BAUDRATE, conn._logger.name) == (detector.port, 115200, "Comm")
    assert conn.getConnAvailable.__doc__.strip().endswith("Check connection is ready or not.")
    assert conn.getConnAvailable() is None
    ret = conn.sendCmd(VOLTAGE, RspType.RSP_INT)
    assert isinstance(ret, RetType)
    assert ret.RetCode is RetCode.ERROR_COMM_NOT_INIT
    assert ret.RetMsg == "ComPort connection not ready, please check ComPort status"
    conn.setConnTimeout(timeout=5)
    assert conn.closeConnection() is True
    assert conn.getConnAvailable() is None
    assert detector.received == [] and detector.opens == 0
    assert comm_messages(logging.ERROR) == [ret.RetMsg]


def test_json_round_trip(detector, link, clock):
    ret = link.sendCmd(cmd=VOLTAGE, rspType=RspType.RSP_INT, user_delay=0.05)
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.OK, None, 0.512)
    assert clock.sleeps == [0.05]
    assert link.sendCmd('{"CmdId": 1, "Data": [""]}\n', RspType.RSP_STRING).RetData == "1.0.2"
    cali = {"20GHz": {"lowPower": -36, "lowVolt": 40.46, "highPower": -5, "highVolt": 936.36}}
    cmd = '{"CmdId": 6, "Data": [%s]}\n' % __import__("json").dumps(cali)
    assert link.sendCmd(cmd, RspType.RSP_INT).RetData == 0
    assert detector.calibration == cali
    assert detector.received == [VOLTAGE.strip(), '{"CmdId": 1, "Data": [""]}', cmd.strip()]
    assert link.getConnAvailable() is True


def test_what_earlier_replies_left_answers_no_command(detector, link, comm_messages):
    init_reply = b'{"RetCode": 0, "RetData": [0]}\r\n'
    assert link.sendCmd('{"CmdId": 0, "Data": [""]}\n').RetData is None
    # Its reply arrives, unread: owed by a command that read none.
    assert detector.wait_for(lambda: detector.waiting_at_port() == len(init_reply))
    assert link.sendCmd(VOLTAGE, RspType.RSP_INT).RetData == 0.512

    # One command answered with two result lines: the second answers nothing.
    second = b'{"RetCode": 0, "RetData": [2]}\r\n'
    detector.replies.append(b'{"RetCode": 0, "RetData": [1]}\r\n' + second)
    assert link.sendCmd(VOLTAGE, RspType.RSP_INT).RetData == 1
    detector.voltage = 0.5
    assert link.sendCmd(VOLTAGE, RspType.RSP_INT).RetData == 0.5
    assert comm_messages(logging.WARNING) == [
        f"Dropped an answer owed to an earlier command: {init_reply.strip()!r}",
        f"Stale reply data dropped: {len(init_reply)} bytes",
        f"Stale reply data dropped: {len(second)} bytes"]

    # Nor after the port was closed and opened again.
    detector.replies.append(b'{"RetCode": 0, "RetData": [1]}\r\n' + second)
    assert link.sendCmd(VOLTAGE, RspType.RSP_INT).RetData == 1
    assert link.closeConnection() and link.initConnection()
    assert link.sendCmd(VOLTAGE, RspType.RSP_INT).RetData == 0.5


def test_a_status_line_ahead_of_the_answer_costs_no_second_write(detector, link, comm_messages):
    # One burst: a line the link cannot use, then this command's result.
    detector.replies.append(b"PD temp 31.5C\r\n" + b'{"RetCode": 0, "RetData": [0.5]}\r\n')
    ret = link.sendCmd(VOLTAGE, RspType.RSP_INT)
    assert (ret.RetCode, ret.RetData) == (RetCode.OK, 0.5)
    assert detector.received == [VOLTAGE.strip()]
    assert comm_messages(logging.WARNING) == [
        f"Passed over a line (no result) for cmd {VOLTAGE.strip().encode()!r}: "
        "b'PD temp 31.5C\\r\\n'"]
    assert link.sendCmd(VOLTAGE, RspType.RSP_INT).RetData == 0.512


def test_detector_error_reply_keeps_its_code(detector, link):
    ret = link.sendCmd('{"CmdId": 9, "Data": [""]}\n', RspType.RSP_INT)
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.ERROR_CMD, "Unknown command", None)


@pytest.mark.parametrize("delay", [float("inf"), float("nan"), -1.0, 1e10])
def test_a_pause_no_clock_can_wait_ends_the_command(detector, link, clock, caplog, delay):
    ret = link.sendCmd(VOLTAGE, RspType.RSP_INT, user_delay=delay)
    message = "ComPort unknown exception for: " + VOLTAGE
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_SEND_CMD, message)
    assert clock.sleeps == []
    assert isinstance(logged_failure(caplog, message.strip()).exc_info[1],
                      (ValueError, OverflowError))


def test_garbage_instead_of_answers_is_retried_with_doubling_pauses(detector, link, clock):
    detector.garbage = 2
    link.setConnTimeout(0.1)
    ret = link.sendCmd(VOLTAGE, RspType.RSP_INT)
    assert (ret.RetCode, ret.RetData) == (RetCode.OK, 0.512)
    assert detector.received == [VOLTAGE.strip()] * 3
    assert clock.sleeps == [0.01, 0.02, 0.04]


def test_nothing_but_garbage_is_a_failure_naming_the_command(detector, link, comm_messages):
    detector.garbage = 3
    link.setConnTimeout(0.1)
    ret = link.sendCmd(VOLTAGE, RspType.RSP_INT)
    assert ret.RetCode is RetCode.ERROR_SEND_CMD
    assert ret.RetMsg == "No JSON reply from ComPort for: " + VOLTAGE
    assert len(comm_messages(logging.WARNING)) == 3
    assert detector.received == [VOLTAGE.strip()] * 3


def test_silent_detector_gives_empty_data(detector, link, comm_messages):
    detector.silent = True
    link.setConnTimeout(0.05)
    ret = link.sendCmd(VOLTAGE, RspType.RSP_INT)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_SEND_CMD, "Empty data from ComPort!")
    assert len(detector.received) == 3
    assert comm_messages(logging.ERROR) == ["Empty data from ComPort!"] * 3
    assert link.getConnAvailable() is True


def test_restart_waits_for_the_ready_line(detector, clock, comm_messages):
    detector.restart_on_open = True
    conn = _ComPortConn(detector.port)
    assert conn.initConnection(reboot=True) is True
    assert detector.restarts == 1
    assert f"Got reboot ready msg: {detector.ready_line!r}" in comm_messages(logging.DEBUG)
    assert f"ComPort connected to {detector.port} with rebooting" in comm_messages(logging.INFO)
    # The ready line was consumed: the next reply is the command's own.
    assert conn.sendCmd(VOLTAGE, RspType.RSP_INT).RetData == 0.512
    # Opening an open link again is accepted and keeps the port.
    assert conn.initConnection() is True
    assert detector.opens == 1
    conn.closeConnection()


def test_closed_link_reopens_itself_on_the_next_command(detector, link, comm_messages):
    assert link.closeConnection() is True
    assert link.closeConnection() is True
    assert link.getConnAvailable() is False
    assert comm_messages(logging.INFO).count("closeComPortConn") == 2
    detector.restart_on_open = True  # a device that announces itself once re-opened
    ret = link.sendCmd(VOLTAGE, RspType.RSP_INT)
    assert (ret.RetCode, ret.RetData) == (RetCode.OK, 0.512)
    assert "ComPort disconnected, reconnecting" in comm_messages(logging.INFO)
    assert f"Re-plugin then read: {detector.ready_line!r}" in comm_messages(logging.INFO)
    assert link.getConnAvailable() is True


def test_unplugged_detector_is_reconnected(detector, link, comm_messages, caplog):
    try:
        detector.unplug()
    except PermissionError:
        pytest.skip("hanging up a terminal needs CAP_SYS_ADMIN")
    ret = link.sendCmd(VOLTAGE, RspType.RSP_INT)
    assert (ret.RetCode, ret.RetData) == (RetCode.OK, 0.512)
    errors = comm_messages(logging.ERROR)
    assert len(errors) == 1
    assert errors[0].startswith("ComPort exception(write failed: [Errno 5]")
    assert errors[0].endswith(") for: " + VOLTAGE.strip())
    failure = logged_failure(caplog, errors[0])
    assert str(failure.exc_info[1]).startswith("write failed")
    info = comm_messages(logging.INFO)
    assert info.index("closeComPortConn") < info.index("ComPort disconnected, reconnecting")
    assert f"Re-plugin then read: {detector.ready_line!r}" in info
    assert detector.received == [VOLTAGE.strip()]


def test_busy_or_missing_port_fails_to_connect(detector, comm_messages):
    conn = _ComPortConn(detector.port)
    with detector.busy():
        assert conn.initConnection() is False
    assert conn.getConnAvailable() is None
    assert comm_messages(logging.ERROR)[-1].startswith(
        f"ComPort exception while connecting to {detector.port}: "
        f"Could not exclusively lock port {detector.port}"
    )
    assert conn.initConnection() is True  # free again
    conn.closeConnection()

    assert _ComPortConn().initConnection() is False
    assert comm_messages(logging.ERROR)[-1] == (
        "ComPort exception while connecting to None: "
        "Port must be configured before it can be used."
    )


# A device that stops reading (a hung detector) while commands are written to it.

SCALE = 0.02  # stalling_link's read time-outs and write limits
LARGE = "x" * 200_000 + "\n"  # more than a pty holds


@pytest.fixture
def stalling_link(detector, clock):
    """A link with its read time-outs and write limits scaled down, to a detector that has
    stopped reading."""
    native.testing.use_serial_ports([(detector.port, "USB Serial", CH340)], timeout_scale=SCALE)
    conn = _ComPortConn(detector.port)
    assert conn.initConnection() is True
    detector.stalled = True
    yield conn
    conn.closeConnection()
    native.testing.use_serial_ports(None)


def scaled_write_limit(command):
    """How long the stalling link's write of `command` may take: its read time-out plus the
    command's time at 115200 baud, 10 bits a byte, a second at least; scaled."""
    return max(1.0, SCALE + len(command.encode()) * 10 / 115200) * SCALE


@pytest.mark.parametrize("command, sends, failed_writes, code", [
    (LARGE, 1, 3, RetCode.ERROR_SEND_CMD),
    # The write that meets the full buffer fails; closing the port drops what the device
    # never read, so the next attempt's write fits.
    (VOLTAGE, 5000, 1, RetCode.OK),
], ids=["one large command", "short commands until the buffer is full"])
def test_a_write_the_device_does_not_take_ends_at_its_limit(
        detector, stalling_link, comm_messages, command, sends, failed_writes, code):
    failure = "ComPort exception(Write timeout) for: " + command
    for _ in range(sends):
        start = time.monotonic()
        ret = stalling_link.sendCmd(command)
        took = time.monotonic() - start
        if failure.strip() in comm_messages(logging.ERROR):
            break
    assert comm_messages(logging.ERROR) == [failure.strip()] * failed_writes
    assert ret.RetCode is code
    if code is not RetCode.OK:
        assert ret.RetMsg == failure
    limits = failed_writes * scaled_write_limit(command)
    reconnects = (failed_writes - (code is not RetCode.OK)) * 5 * SCALE  # 5 ready-line reads each
    assert limits * 0.9 <= took < limits + reconnects + 1.0
    detector.resume()
    assert stalling_link.initConnection() is True
    stalling_link.setConnTimeout(1)
    ret = stalling_link.sendCmd(VOLTAGE, RspType.RSP_INT)
    assert (ret.RetCode, ret.RetData) == (RetCode.OK, 0.512)


def test_a_close_from_another_thread_ends_a_stalled_write(detector, link, comm_messages):
    detector.stalled = True
    replies = []
    sender = threading.Thread(target=lambda: replies.append(link.sendCmd(LARGE, RspType.RSP_INT)))
    sender.start()
    assert detector.wait_for(lambda: detector.unread() > 0)  # the write has begun
    start = time.monotonic()
    assert link.closeConnection() is True
    closed_in = time.monotonic() - start
    sender.join(timeout=5)
    assert not sender.is_alive()
    assert closed_in < 1.0  # the write's own limit is 18 s
    # The command ends with the write: another attempt would reopen the port being closed.
    failure = "ComPort exception(Write stopped: the port is being closed) for: " + LARGE
    assert [(r.RetCode, r.RetMsg) for r in replies] == [(RetCode.ERROR_SEND_CMD, failure)]
    assert comm_messages(logging.ERROR) == [failure.strip()]
    assert link.getConnAvailable() is False
    detector.restart_on_open = True  # announces itself once reopened: no wait for that line
    detector.resume()
    ret = link.sendCmd(VOLTAGE, RspType.RSP_INT)
    assert (ret.RetCode, ret.RetData) == (RetCode.OK, 0.512)


# The scan.


def test_scan_lists_a_detector_behind_a_known_bridge(detector, listed_ports, comm_messages):
    listed_ports((detector.port, "USB Serial", CH340), ("/dev/ttyS0", "n/a", "n/a"))
    scanner = _ComPortScanner()
    assert scanner._recv_queue == []
    ret = scanner.scan()
    assert (ret.RetCode, ret.RetMsg) == (RetCode.OK, None)
    assert ret.RetData == [f"PD-24010001,{detector.port},{detector.dev_type}"]
    assert ret.RetData is scanner._recv_queue
    assert detector.received == ["IDN?"]
    assert detector.restarts == 0
    assert "1)Found PD: PD-24010001 with HW ver: v1.0.2" in comm_messages(logging.INFO)
    assert "/dev/ttyS0: n/a [n/a]" in comm_messages(logging.DEBUG)

    # The list handed out is the scanner's own: a later scan changes it.
    listed_ports()
    assert scanner.scan().RetData is ret.RetData
    assert ret.RetData == []


def test_scan_retries_silence_and_undecodable_replies(detector, listed_ports, comm_messages):
    detector.idn_replies.extend([None, b"PD-\xff\xfe,1,%s\r\n" % detector.dev_type.encode()])
    listed_ports((detector.port, "Arduino Uno", UNO))
    ret = _ComPortScanner().scan()
    assert ret.RetData == [f"PD-24010001,{detector.port},{detector.dev_type}"]
    assert detector.received == ["IDN?"] * 3
    assert comm_messages(logging.WARNING) == ["retry:1"]
    assert comm_messages(logging.ERROR) == ["Exception while decode()"]
    assert "3)Found PD: PD-24010001 with HW ver: v1.0.2" in comm_messages(logging.INFO)


def test_a_service_scan_hands_its_records_over_stamped_when_made(detector, listed_ports, caplog):
    # The service scans on a thread of its own and hands its records to the caller after;
    # two silent attempts put the first record and the find 0.3 s apart.
    caplog.set_level(logging.DEBUG, logger="Comm")
    detector.idn_replies.extend([None, None])
    listed_ports((detector.port, "USB Serial", CH340))
    started = time.time()
    ret = QEXCommService().scanDevices(interface=DevInterface.COMPORT)
    assert ret.RetData == [f"PD-24010001,{detector.port},{detector.dev_type}"]
    made = {r.getMessage(): r for r in caplog.records if r.name == "Comm"}
    first, found = made["Scan ComPort"], made["3)Found PD: PD-24010001 with HW ver: v1.0.2"]
    assert started <= first.created < found.created - 0.25
    assert {r.threadName for r in made.values()} == {threading.current_thread().name}


def test_scan_leaves_nothing_for_the_link_opened_next(detector, listed_ports, clock):
    # Two status lines come before each identification, 20 ms apart: the probe's attempts
    # pass them, and what its queries still owe is read off before the port is let go.
    detector.idn_ahead = [STATUS, STATUS]
    detector.idn_gap = 0.02
    listed_ports((detector.port, "USB Serial", CH340))
    assert _ComPortScanner().scan().RetData == [f"PD-24010001,{detector.port},{detector.dev_type}"]
    conn = _ComPortConn(detector.port)
    assert conn.initConnection()
    tagged = [conn.sendCmd(json.dumps({"CmdId": TAG, "Data": [n]}) + "\n", RspType.RSP_INT)
              for n in range(5)]
    conn.closeConnection()
    assert [(r.RetCode, r.RetData) for r in tagged] == [(RetCode.OK, n) for n in range(5)]


def test_scan_gives_up_on_garbage(detector, listed_ports, comm_messages):
    detector.garbage = 3
    listed_ports((detector.port, "USB Serial", CH340))
    ret = _ComPortScanner().scan()
    assert (ret.RetCode, ret.RetData) == (RetCode.OK, [])
    assert comm_messages(logging.WARNING) == ["Abnormal device: #\x07noise, retry again"] * 3


def test_scan_goes_on_past_a_busy_port(clock, listed_ports, comm_messages):
    with SerialDetector(sn="PD-24010001") as held, SerialDetector(sn="PD-24010002") as free:
        listed_ports((held.port, "USB Serial", CH340), (free.port, "USB Serial", CH340))
        with held.busy():
            ret = _ComPortScanner().scan()
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_COMPORT, "ComPort exception")
    assert ret.RetData == [f"PD-24010002,{free.port},{free.dev_type}"]
    assert held.received == []
    assert "ComPort exception" in comm_messages(logging.ERROR)
    assert clock.sleeps == []  # a busy port is no refusal of access: no pause


def test_scan_of_the_machines_own_ports(comm_messages):
    scanner = _ComPortScanner()
    ret = scanner.scan()
    assert isinstance(ret.RetData, list) and ret.RetData is scanner._recv_queue
    assert comm_messages(logging.INFO)[0] == "Scan ComPort"
    assert scanner._logger is logging.getLogger("Comm")
