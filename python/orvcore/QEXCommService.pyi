from enum import Enum
from typing import Any, Callable, Optional

from orvcore import _pybind11_type
from orvcore.QEXPublic import DevInterface
from orvcore.QEXUtils import RetType, ScanMode, _RspType

__all__ = ["DevConnection", "DevScanner", "QEXCommService"]

_WebCallback = Callable[..., Any]

# ---- links ---------------------------------------------------------------------------------

class DevConnection(metaclass=_pybind11_type):
    """The link to one instrument; every link class defines its five operations.

    initConnection, getConnAvailable, setConnTimeout, sendCmd and closeConnection. A subclass
    that leaves one of them undefined cannot be created, nor can DevConnection itself. A link
    serves one command and its reply at a time; threads may share it.
    """
    def __init__(self) -> None: ...
    @property
    def _logger(self) -> Any: ...
    def initConnection(self) -> Any:
        """Opens the link, or opens it again after it was closed.

        Returns:
            bool: True when the link is ready for sendCmd; False when opening failed (logged).
        """
    def getConnAvailable(self) -> Any:
        """Check connection is ready or not."""
    def setConnTimeout(self, timeout: Any = None) -> Any:
        """Sets how long the link waits for a reply.

        Args:
            timeout: Seconds. Default None: None or 0 re-applies the link's standing time-out.
        """
    def sendCmd(self, cmd: Any, rspType: _RspType = ..., user_delay: Any = 0) -> Any:
        """Sends one command and reads the reply the reply type asks for.

        No failure of the link or the instrument escapes as an exception.

        Args:
            cmd: The command text, with its own terminator.
            rspType: _RspType member: how the reply becomes RetData. Default RSP_NONE (nothing is
                read).
            user_delay: Pause in seconds while waiting for a reply.

        Returns:
            RetType: OK with the reply as RetData; ERROR_COMM_NOT_INIT before the first
            successful initConnection (nothing sent); ERROR_SEND_CMD naming the failed command.
        """
    def closeConnection(self) -> Any:
        """Closes the link; a later initConnection opens it again.

        Returns:
            bool: True when closed or never opened, False when closing failed.
        """

class _TCPConn(DevConnection):
    """Text commands over TCP to a networked instrument.

    Nothing is opened until initConnection. A command carries its own terminator. A text reply
    is what the instrument sent with it: a line to its end, a JSON document to its closing brace
    (over as many lines as it spans), and the lines that came with it in one burst (a listing),
    gathered while data keeps coming, up to 1 MiB; text no line end closes is whole after the
    quiet gap (50 ms and two round trips of the path, so that an instrument holding the rest of
    its text back under Nagle on a far path is not cut), and an open prompt after an answer is
    no part of it. The link of a driver whose
    instrument answers one line each takes that line alone. The time-out (3 s unless
    setConnTimeout changes it) is the silence that ends a wait for data. The first command of
    each connection waits until 100 ms after the connect (two round trips of the path more, for
    a far path), so that a line sent on connect
    answers nothing. After a lost or closed link, sendCmd reconnects by itself.

    Args:
        address: The instrument's IP address. Default "192.168.100.100".
        port: TCP port. Default 5025.
    """
    BUF_SIZE: int
    delay: bool
    win_min_delay: float
    worst_perf_time: int
    def __init__(self, address: Any = "192.168.100.100", port: int = 5025) -> None: ...
    @property
    def HOST(self) -> Any:
        """The instrument's address the link connects to."""
    @HOST.setter
    def HOST(self, value: Any) -> None: ...
    @property
    def PORT(self) -> int:
        """The TCP port the link connects to."""
    @PORT.setter
    def PORT(self, value: int) -> None: ...
    @property
    def _TCPConn__TIMEOUT(self) -> Any: ...
    def initConnection(self, retry: int = 3) -> bool:
        """Connects to the instrument.

        Args:
            retry: Number of connect attempts, each on a new socket. Default 3.

        Returns:
            bool: True when connected, False when every attempt failed (logged).
        """
    def getConnAvailable(self) -> Any:
        """Checks that the connection to HOST:PORT is still established.

        Returns:
            bool or None: True when ready; False once closed or lost; None before the first
            successful initConnection.
        """
    def setConnTimeout(self, timeout: Any = None) -> None:
        """Sets the socket time-out, kept for every later connect.

        Args:
            timeout: Seconds. Default None: None or 0 re-applies the stored time-out (3 s at first).

        Raises:
            AttributeError: Called before the first initConnection (there is no socket yet).
            ValueError: A value the socket refuses, such as a negative one.
        """
    def _set_tcp_keepalive(
        self, after_idle_sec: Any = 10, interval_sec: Any = 5, max_fails: Any = 4
    ) -> None: ...
    def sendCmd(
        self, cmd: Any, rspType: _RspType = ..., user_delay: float = 0.01
    ) -> RetType:
        """Sends a command and reads the reply the reply type asks for.

        A time-out or socket error closes the link, reconnects and tries again, three attempts in
        all; a reply that arrived but cannot be read fails the command without sending it again.
        What an earlier reply left unread is dropped (logged at warning) before the command goes out;
        text still arriving then holds it back one time-out (its own) at most, or one owed window
        where answers are owed (below).
        A text reply is taken as the driver declares its instrument's framing: one line (a pause
        inside it never ends it), one JSON result, or text without line ends (whole after the quiet
        gap, at once where it ends in the instrument's prompt). On a link no driver framed, the
        shape is told by what comes, and a guess costs time, never an answer: a line, a JSON
        document over its lines or a listing sent at once costs no wait; text without a line end
        waits out the time-out's silence the first time, then ends after the quiet gap; a prompt
        after the answer costs the time-out's silence the first time, then ends the answer at once;
        an echo with nothing after it is the answer only after the time-out's silence, and never
        from an instrument that has answered after its echo; from an instrument that echoes, what
        comes before a command's echo is no answer of it. Lines that cannot be the answer (blank,
        not text, the command's echo, status lines) are passed over. A status line or prompt the
        instrument sends after its answers (shown once, after some answers or all, or declared) is
        waited for before the next command, two round trips of the path at most (0.1 ms at least;
        behind a connection's first answer, the quiet gap where none comes), and dropped. A line the link has seen come while no command waited (a status line, a
        heartbeat) is passed over when it comes again ahead of an answer, and ends an answer it
        follows; alone before the time-out's silence it is the answer after all, at the cost of that
        silence. A line that has begun replies of more than one line, alone, costs the quiet gap
        for the lines that may follow it.

        The time-out counts silence, from the command and from each byte of a line still arriving;
        lines passed over do not restart it, and a reply still arriving is gathered for at most ten
        time-outs. A blank line costs user_delay only when nothing else came with it; an answer
        followed by the peer's close is that answer. A command whose write timed out (answered on
        a later attempt, failed, or stopped by Ctrl-C) costs the next command a wait, before it goes
        out, for each answer those writes may still bring through a serial-to-Ethernet bridge,
        counted from the one before it: the owing command's time-out, or, where a command waited
        longer, that long and half its time-out more. The next command waits one such window at
        most; an owed answer that comes after it went out is dropped ahead of its own. It never takes
        that answer or fails for it. So a call ends within one owed window (one time-out where nothing is owed) and three attempts, each a reconnect (three connects of one time-out each), the write
        and a reply wait of at most ten time-outs. A command sent from a signal handler while a
        command of the same thread waits on this link (for text, or for the one read of an integer
        or truth value) first finishes that wait for it (the answer that comes first is the waiting
        command's; unanswered, the connection is given up as the waiting command would), then goes
        out; the waiting command returns what was taken for it,
        up to one time-out later.

        Args:
            cmd: Command text; a byte string for RSP_LIST; or a list of these, sent one by one
                up to the first failure.
            rspType: _RspType member. RSP_NONE (default): nothing is read. RSP_STRING: the reply
                text, white space stripped. RSP_INT: the reply bytes as one unsigned big-endian
                number of any size. RSP_BOOL: whether the first byte is non-zero. RSP_LIST: a byte-string
                command, the reply as text.
            user_delay: Pause in seconds before reading again after an empty reply. Default 0.01.

        Returns:
            RetType: OK with the converted reply; ERROR_COMM_NOT_INIT "TCP connection not init,
            please init network first" before any connect; ERROR_SEND_CMD when the instrument
            rejects the command (reply 0xFF), a text reply is longer than 1 MiB ("TCP reply cut at
            1048576 bytes for cmd: <cmd>"), an integer reply longer than one read of 1024 bytes, or
            the exchange fails; ERROR_SEND_CMD_TIMEOUT
            "TCP cmd exception: <reason>" after three failed attempts (the link is left closed).

        Raises:
            ValueError: ``cmd`` is an empty list.
            TypeError: ``rspType`` is not a _RspType member.
        """
    def pureSendTcpCmd(self, cmd: Any) -> Any:
        """Sends text on the raw channel: no reply, no retry, no reconnect.

        Args:
            cmd: The command text.

        Returns:
            None when sent; a RetType with ERROR_COMM_NOT_INIT when the link is not ready or
            ERROR_SEND_CMD "TCP cmd exception: <cmd>" when sending failed.
        """
    def pureRecvTcp(self, bufSize: Any = 1024) -> RetType:
        """Reads once from the raw channel.

        Args:
            bufSize: Most bytes to read. Default 1024.

        Returns:
            RetType: OK with the text read; ERROR_COMM_NOT_INIT when the link is not ready;
            ERROR_SEND_CMD "TCP recv timeout" or "TCP recv exception".
        """
    def sendRawBytes(self, data: Any) -> bool:
        """Sends bytes unchanged on the raw channel.

        Args:
            data: The bytes to send (exactly bytes).

        Returns:
            bool: True when sent, False when the link is not ready or sending failed.

        Raises:
            TypeError: ``data`` is not bytes.
        """
    def recvRawBytes(self, bufSize: Any = 1024) -> bytes:
        """Reads bytes once from the raw channel.

        Args:
            bufSize: Most bytes to read. Default 1024.

        Returns:
            bytes: What was read; empty when the link is not ready or the read failed.
        """
    def closeConnection(self) -> bool:
        """Closes the socket; the next sendCmd reconnects.

        Returns:
            bool: True when closed or never opened, False when closing the socket failed.
        """

class _ComPortConn(DevConnection):
    """JSON command lines over a serial port (115200 baud, 8N1).

    Each command goes out as a text line; its reply is one JSON result (an object holding a
    RetCode), to its closing brace over as many reads and lines as it takes, rebuilt into the
    RetType returned; every other line is passed over. The read time-out (1 s) is the silence
    that ends a wait for data. Nothing is opened until initConnection.

    Args:
        devPort: The serial port name, for example "/dev/ttyUSB0". Default None.
    """
    def __init__(self, devPort: Any = None) -> None: ...
    @property
    def _DEVPORT(self) -> Any: ...
    @property
    def _BAUDRATE(self) -> int: ...
    def initConnection(self, reboot: Any = False) -> bool:
        """Opens the serial port.

        Args:
            reboot: True: open with DTR asserted, which restarts the device, and wait for its
                ready line. Default False.

        Returns:
            bool: True when the port is ready, False when opening failed (logged).
        """
    def getConnAvailable(self) -> Any:
        """Check connection is ready or not."""
    def setConnTimeout(self, timeout: Any = None) -> None:
        """Sets the port's read time-out.

        Args:
            timeout: Seconds. Default None: None or 0 restores the standing 1 s.

        Raises:
            ValueError: A negative time-out or one that is not a number.
        """
    def sendCmd(
        self, cmd: Any, rspType: _RspType = ..., user_delay: float = 0.01
    ) -> RetType:
        """Writes one command line and reads the device's JSON result.

        What earlier replies left unread (a second result line, a line that came late) is dropped,
        logged at warning, before the command is written; a line still arriving holds it back one
        time-out at most, or the window below where results are owed (a result the detector then
        writes onto the end of that line is no result line, and the command fails). Only a result pays a write: a line that
        is no result ("busy", a status line, noise) may come ahead of a result later than the
        time-out. Every write no result paid (a command written again, one that failed unanswered,
        one sent with RSP_NONE) costs the next command a wait, before it is written, for its result.
        Each owed result is waited for from the one before it: one time-out, or, where a command
        waited longer (the longest the detector has been since a window last closed empty), that
        long and half a time-out more, five time-outs at most (the longest, after a command that
        failed unanswered or was stopped by Ctrl-C). The next command waits one
        such window at most before it is written; results still owed then are dropped from its own
        wait, ahead of its result. A result more than that window after the one before it can
        still answer the next command; and where the detector answered an owed write "busy" in place
        of a result, the command's own result can pay that debt, and the command fails though
        answered: the link cannot tell such a "busy" from a status line ahead of a late result. So a detector's "busy"
        costs the next command about one and a half time-outs, and one that never answers about
        four, on top of its own three. Status lines do not restart the read
        time-out: each attempt reads for one time-out at most, so a call, with the wait for what an
        earlier command owes or for a line still arriving, ends within three attempts of a reconnect (five time-outs for the ready
        line), the pause and one time-out (somewhat over 18 s at the 1-s time-out). A command sent from a signal handler while
        a command of the same thread is under way on this link first finishes that command's wait
        for it (the result that comes first is the waiting command's; the results its writes still
        owe are waited past as a re-send's are), then is written.

        Args:
            cmd: The command text.
            rspType: RSP_NONE (default) reads nothing; any other type reads the reply, whose own
                JSON types reach RetData unconverted.
            user_delay: Pause in seconds before reading the reply. Default 0.01.

        Returns:
            RetType: The device's own result; ERROR_COMM_NOT_INIT before initConnection;
            ERROR_SEND_CMD when writing or reading fails or the reply is not a result. A write
            the device has not taken within the read time-out plus the command's time at 115200
            baud (a second at least) fails, and closeConnection from another thread ends a write
            in progress and the command with it.
        """
    def closeConnection(self) -> bool:
        """Closes the link; a later initConnection opens it again.

        Returns:
            bool: True when closed or never opened, False when closing failed.
        """

class _SPIRet(Enum):
    """SPI return code from device."""
    SPI_RET_OK = 0
    SPI_RET_ERROR_PAYLOAD = 1
    SPI_RET_ERROR_OPERATION = 2
    SPI_RET_ERROR = 3

class _SPITracSeq(Enum):
    """SPI tranaction flow."""
    SEQ_ORIGINAL = 0
    SEQ_WRITE_SEND = 1
    SEQ_WRITE_ACK = 2
    SEQ_READ_SEND = 3
    SEQ_READ_ACK = 4

class _USBConn(DevConnection):
    """Framed SPI transactions through an FT4222 USB-SPI bridge.

    Loads the host package "ft4222" by name. Each command is one write of the caller's frame
    and a read of up to three tries, each acknowledged by the module. A module that does not
    acknowledge (busy after a set) has not taken the write: the link polls until it is ready,
    for at most the time-out, and writes or reads again. A command sent from a signal handler
    while a command of the same thread is under way on this link first finishes that command
    (its write and read-back, each phase waiting at most the time-out): the module answers the
    command written last, and the waiting command gets its own answer.

    Args:
        sn: The bridge's serial number, as the USB scan reports it. Default "".
    """
    BUF_SIZE: int
    delay: bool
    win_min_delay: float
    worst_perf_time: int
    def __init__(self, sn: Any = "") -> None: ...
    @property
    def _usb_serial(self) -> str: ...
    def initConnection(self) -> bool:
        """Opens the bridge and sets it up as SPI master (mode 0, slave select 0).

        Returns:
            bool: True when the bridge is open and set up, False otherwise (logged).
        """
    def getConnAvailable(self) -> Any:
        """Check connection is ready or not."""
    def setConnTimeout(self, timeout: Any = None) -> None:
        """Sets how long each phase of a command waits for a busy module.

        Args:
            timeout: Seconds; None or 0 restores the standing 1 s. Default None.
        """
    def sendCmd(self, cmd: Any, rspType: _RspType = ..., user_delay: Any = 0.01) -> RetType:
        """Sends one command frame and reads the module's reply frame.

        Args:
            cmd: The command frame (bytes or bytearray).
            rspType: Not used. Default RSP_NONE.
            user_delay: Pause in seconds before each transfer. Default 0.01.

        Returns:
            RetType: OK with the reply payload as a list of byte values; ERROR_COMM_NOT_INIT
            before initConnection; ERROR_SEND_CMD or ERROR when the transfer or its check fails.
        """
    def closeConnection(self) -> bool:
        """Releases the bridge.

        Returns:
            bool: True when released, False when an error occurred.
        """
    def _USBConn__checkReadback(self, readback: Any, cmd_id: Any = None) -> RetType: ...
    def _USBConn__dumpBytesArray(self, byte_array: Any, seq: _SPITracSeq = ...) -> Any: ...

class _webConn(metaclass=_pybind11_type):
    """A device's connection in web mode: commands go to the host's callback.

    Args:
        sn: The device's serial number (exactly str).
        web_callback: ``web_callback(sn, payload, rspType) -> RetType``, stored unchecked;
            ``payload`` is one command or the list of queued commands.
        web_client_id: The web client's id (exactly str).

    Raises:
        TypeError: ``sn`` or ``web_client_id`` is not a str.
    """
    def __init__(
        self, sn: Any, web_callback: Optional[_WebCallback], web_client_id: Any
    ) -> None: ...
    @property
    def sn(self) -> str:
        """The device's serial number."""
    @property
    def web_client_id(self) -> str:
        """The web client's id."""
    @property
    def web_callback(self) -> Optional[_WebCallback]:
        """The host's command callback, or None."""
    @property
    def _batch_cmd_list(self) -> list[Any]: ...
    def sendCmd(self, cmd: Any, rspType: _RspType = ..., apply_sending: Any = True) -> Any:
        """Hands a command to the host's callback, or queues it.

        Args:
            cmd: The command, passed on untouched.
            rspType: _RspType member, passed on untouched. Default RSP_NONE.
            apply_sending: True (default): the callback gets the command now, or the queue
                with it when commands are queued. False: the command is queued.

        Returns:
            The callback's result unchanged (a RetType), or RetType(OK, data=0) when queued.

        Raises:
            TypeError: No callback is set.
        """
    def set_web_callback(self, web_callback: Optional[_WebCallback]) -> None:
        """Replaces the host's command callback.

        Args:
            web_callback: The new callback; None clears it.
        """
    def setConnTimeout(self, *args: Any, **kwargs: Any) -> None:
        """Set connection timeout."""

# ---- discovery -----------------------------------------------------------------------------

class DevScanner(metaclass=_pybind11_type):
    """The scanner interface: one kind of discovery.

    A subclass defines ``scan() -> RetType`` returning the lines found, "sn,address,dev_type"
    (",DFU" for an instrument in its boot loader); the communication service searches the
    lines of the last scan for a serial number.
    """
    def __init__(self) -> None: ...
    @property
    def _logger(self) -> Any: ...
    @property
    def _recv_queue(self) -> Any: ...
    @_recv_queue.setter
    def _recv_queue(self, value: Any) -> None: ...
    def scan(self) -> Any:
        """Runs one discovery.

        Returns:
            RetType: the lines found as RetData.
        """

class _LANScanner(DevScanner):
    """LAN discovery by UDP broadcast.

    Sends "IP? \\n\\r" to 255.255.255.255 port 5025 from every IPv4 address of every up network
    interface (loopback and link-local excluded) and collects one reply line per instrument.
    """
    SRC_PORT: int
    RECV_TIMEOUT: list[float]
    BUF_SIZE: int
    broadcast_addr: tuple[str, int]
    cmd: str
    def __init__(self) -> None: ...
    def scan(self, scanMode: ScanMode = ...) -> Any:
        """Broadcasts the probe and collects the replies.

        The scan ports belong to the network namespace: every scan there, of any thread and of any
        user's process (containers and services with their own /run and /tmp included), takes its
        turn at them in the order asked, since two at once would each lose replies to the other. A
        scan waits for the scans ahead of it only, each one listening window (measured: 0.6 s fast,
        2.1 s normal); one asked for from a signal handler during a scan takes its turn after that
        one. Ctrl-C ends the wait, and the process's exit ends a daemon thread's.

        Args:
            scanMode: ScanMode.SCAN_NORMAL (default: every address listens 2 s) or SCAN_FAST
                (0.5 s).

        Returns:
            RetType: OK with the reply lines (a datagram that is not UTF-8 is skipped, one
            warning per sender and scan tells how many; a reply the 256-byte read cuts inside
            a character keeps the characters before the cut; an address keeps at most 64
            lines from one sender and 1000 in all, listening to the window's end);
            ERROR_SOCKET when an address's socket failed, "LAN scan ports busy: process <pid>
            (<name>) has kept them over 10 s" when one scan ahead kept its turn that long (a
            process stopped or in a debugger), "LAN scan not run: ..." when the process is ending
            or the turn cannot be taken (the system's error, such as no descriptor left).

        Raises:
            OSError: The network interfaces cannot be listed.
        """

class _ComPortScanner(DevScanner):
    """Serial-port discovery.

    Probes the ports whose hardware id holds "VID:PID=1A86:7523" or "VID:PID=2341:0043" with
    up to three "IDN?" queries, without restarting the device.
    """
    def __init__(self) -> None: ...

class _USBScanner(DevScanner):
    """USB discovery of converter modules behind FT4222 bridges.

    Lists the attached bridges whose description is "RVM-4410" as device type 23.
    """
    def __init__(self) -> None: ...

# ---- communication services ----------------------------------------------------------------

class _CLC_STAT(Enum):
    """Fields of the operating-status reply ("STAT:OPER?"), by position."""
    PRODUCT_ID = 0
    PRODUCT_VER = 1
    PDET = 2
    TEMPERATURE = 3
    POWER = 4

class QEXCommService(metaclass=_pybind11_type):
    """Scans the interfaces and keeps one link per serial number.

    Args:
        log_path: A logging configuration file to apply. Default None.
        disconnect_callback: Accepted and not used. Default None.
    """
    _QEXCommService__version: str
    def __init__(
        self, log_path: Any = None, disconnect_callback: Optional[Callable[..., Any]] = None
    ) -> None: ...
    def scanDevices(
        self, scanMode: ScanMode = ..., interface: DevInterface | int = ...
    ) -> RetType:
        """Scans the given interfaces and merges the lines found.

        A LAN scan waits its turn behind the scans of the network namespace ahead of it (see
        _LANScanner.scan).

        Args:
            scanMode: ScanMode member, used by the LAN scan only. Default SCAN_NORMAL.
            interface: DevInterface member or members combined with "|". Default LAN.

        Returns:
            RetType: OK with the scan lines "sn,address,dev_type[,DFU]"; ERROR_SCAN "Can not found
            any device" when no line was found; a scanner's failure code and message otherwise,
            with the lines of the others (ERROR_SOCKET "LAN scan ports busy: ..." when a scan
            ahead kept the LAN scan's turn over 10 s).

        Raises:
            OSError: The network interfaces or serial ports cannot be listed.
        """
    def getDeviceInterface(self, sn: Any) -> Any:
        """Returns the interface of the scanner whose last scan saw the serial number.

        Args:
            sn: Serial number (exactly str).

        Returns:
            DevInterface: LAN, COMPORT or USB.

        Raises:
            TypeError: ``sn`` is not a str.
            ValueError: No scanner saw ``sn`` ("Fail to get device interface for SN: <sn>").
        """
    def connectDevice(self, sn: Any, address: Any, interface: Any) -> RetType:
        """Opens a link to an instrument and keeps it under its serial number.

        A link already kept for the serial number is closed and replaced once the new one opens.

        Args:
            sn: Serial number.
            address: IP address (LAN) or serial port name (COMPORT); not used for USB.
            interface: One DevInterface member.

        Returns:
            RetType: OK, or ERROR_COMM_INIT "Init connection failed" (the earlier link stays,
            closed) or for an interface without a link.
        """
    def getDeviceConn(self, sn: Any) -> Any:
        """Returns the link kept for a serial number.

        Args:
            sn: Serial number.

        Returns:
            RetType: OK with the link as RetData, or ERROR_GET_SN "Fail to get SN from connection
            list".
        """
    def sendDevice(self, sn: Any, *args: Any) -> RetType:
        """Sends a command on the link of a serial number.

        Args:
            sn: Serial number.
            *param: The link's sendCmd arguments, by position: cmd, rspType, user_delay.

        Returns:
            RetType: The link's sendCmd result unchanged, or ERROR_GET_SN.

        Raises:
            TypeError: Wrong sendCmd arguments.
        """
    def setConnParam(self, sn: Any, timeout: Any) -> RetType:
        """Sets the reply time-out of the link of a serial number.

        Args:
            sn: Serial number.
            timeout: Seconds, passed to the link's setConnTimeout.

        Returns:
            RetType: OK, or ERROR_GET_SN.
        """
    def queryVer(self) -> RetType:
        """Returns the communication service's version.

        Returns:
            RetType: OK with "1.1.5" as RetData.
        """
    def disConnDevice(self, sn: Any) -> RetType:
        """Closes the link of a serial number; it stays kept for a later reopen.

        Args:
            sn: Serial number.

        Returns:
            RetType: OK, also when no link is kept.
        """
    def getCommState(self, sn: Any) -> RetType:
        """Reports whether the link of a serial number is ready.

        Args:
            sn: Serial number.

        Returns:
            RetType: OK with the link's getConnAvailable() (True, False or None), or ERROR_GET_SN.
        """
    def _getCLCStat(self, sn: Any) -> RetType: ...
    def _reInitPD(self, sn: Any) -> RetType: ...
    def _sendCLCCmd(self, sn: Any, cmd: Any) -> RetType: ...
    def _sendPD(self, sn: Any, cmd: Any) -> RetType: ...

class QEXWebCommService(metaclass=_pybind11_type):
    """The web-mode communication service: one web connection per serial number.

    Args:
        web_callback: The host's command callback, handed to every web connection.
        web_client_id: The web client's id (exactly str).

    Raises:
        TypeError: ``web_client_id`` is not a str.
    """
    def __init__(self, web_callback: Optional[_WebCallback], web_client_id: Any) -> None: ...
    def set_web_callback(self, web_callback: Optional[_WebCallback]) -> None:
        """Replaces the callback given to web connections made from now on.

        Args:
            web_callback: The new callback, or None.
        """
    def initDeviceConn(self, sn: Any) -> _webConn:
        """Makes and keeps a new web connection for a serial number.

        Args:
            sn: Serial number (exactly str).

        Returns:
            _webConn: The new connection, replacing any kept before.

        Raises:
            TypeError: ``sn`` is not a str.
        """
