"""A serial power detector on a pty pair, for tests of the serial link and the port scan.

The code under test opens ``detector.port`` (the pty's slave end) as it would a USB serial
port; the simulator answers on the master end from a thread:

- "IDN?\\n" is answered with "<serial number>,<hardware version>,<device type>\\r\\n";
- a JSON command line {"CmdId": n, "Data": [x]} is answered with one JSON result line
  {"RetCode": .., "RetData": [..]} (the detector wraps every value in a list);
- a restart writes the ready line once the device has booted, and forgets the calibrations:
  until one arrives again the power reading is -1000 (the detector's "not calibrated").

A pty carries no modem lines, so the restart that DTR causes on the real detector cannot be
seen here. Instead, ``restart_on_open`` tells the simulator to treat every opening of the port
as one: the port is seen opening through the pty's packet mode, since an opener discards
stale input and the master is told of that flush. ``unplug()`` hangs the port up under its
user, as pulling the USB cable does; the next opening boots the device again.

Switches: ``silent`` (read, never answer), ``stalled`` (stop reading, as a hung device does:
once the pty's buffer is full, writes to the port wait; ``unread()`` counts what waits and
``resume()`` lets the device read again, dropping what came meanwhile), ``garbage`` (answer the next N lines with noise),
``idn_replies`` and ``replies`` (raw lines to send instead of the computed answers; None
sends nothing), ``busy()`` (another application holds the port), ``refuse_init`` (the
initialisation is answered with an error), ``refused_frequencies`` (a calibration holding one
of them is refused and not stored) and ``sn_after_restart`` (another detector answers once the
port restarted). ``calibrations`` records every calibration command's data in arrival order.
``voltage`` may be a function of the reading's frequency.

Shapes, as detectors talk besides answering: ``line_end`` (b"\\r" for a detector ending its
lines in CR alone), ``ahead`` (lines written as soon as a command arrives, before its answer:
blank or status lines), ``ahead_once`` (only for the first command), ``echo`` (the command line
comes back first), ``answer_delay`` (seconds from a command to its answer: a detector that
measures, or answers later than the link waits), ``doubled`` (every answer twice, at once),
``heartbeat`` (a status line this often, for ``heartbeat_for`` seconds from the start when
that is set: a test of a call the lines would keep alive stays bounded), ``idn_ahead`` (lines
before each identification answer, ``idn_gap`` apart), ``busy_every`` (every n-th command
answered BUSY in place of its result), ``late_every`` with ``late_by`` (every n-th answer that
much later), ``fresh`` (each result carries a reading of its own, so no two answers are
alike), ``ignore_every`` (every n-th command read and never answered) and ``pause_inside``
(each result written in two parts this far apart: a detector printing as it measures). The
command TAG answers its own data, so a test tells every answer apart; ``results`` lists the
command lines answered with a result.

Run as a program it serves one detector until its standard input closes and prints
"READY <port>" once it listens.
"""

import argparse
import collections
import contextlib
import fcntl
import heapq
import json
import os
import select
import struct
import sys
import termios
import threading
import time
import tty

from orvcore.QEXPublic import RetCode
from orvcore.qexdev.device import QEXDevType

_TIOCVHANGUP = 0x5437
_PKT_DATA = 0
_POLL_S = 0.01
TAG = 99  # the command id that answers its own data
STATUS = b"PD temp 31.5C"
BUSY = b"PD busy"


class SerialDetector:
    def __init__(
        self,
        sn="PD-24010001",
        hw_version="1.0.2",
        fw_version="1.3.0",
        dev_type=str(QEXDevType.DEV_PD_COMPORT.value),
        ready_line=b"PD ready\r\n",
        boot_time=0.05,
    ):
        self.sn = sn
        self.hw_version = hw_version
        self.fw_version = fw_version
        self.dev_type = dev_type
        self.ready_line = ready_line
        self.boot_time = boot_time
        self.voltage = 0.512  # volts
        self.power = -17.4  # dBm
        self.calibration = {}  # what the detector holds now
        self.calibrations = []  # every calibration command's data, in arrival order

        self.silent = False
        self.stalled = False
        self.garbage = 0
        self.restart_on_open = False
        self.refuse_init = False
        self.refused_frequencies = set()
        self.sn_after_restart = None
        self.idn_replies = collections.deque()
        self.replies = collections.deque()

        self.line_end = b"\r\n"
        self.ahead = []
        self.ahead_once = False
        self.echo = False
        self.answer_delay = 0.0
        self.doubled = False
        self.heartbeat = 0.0
        self.heartbeat_for = 0.0
        self._started = time.monotonic()
        self.idn_ahead = []
        self.idn_gap = 0.0
        self.busy_every = 0
        self.late_every = 0
        self.late_by = 0.0
        self.fresh = False
        self.ignore_every = 0
        self.pause_inside = 0.0
        self.results = []  # the command lines answered with a result
        self._commands = 0

        self.received = []  # every line received, without its line end
        self.answered = 0  # lines answered, their replies written to the port
        self.opens = 0
        self.restarts = 0

        self._replugged = False
        self._boot_at = None
        self._outbox = []  # (due, order, bytes): what the device writes, in order
        self._sent = 0
        self._beat_at = None
        self._busy_fd = None
        self._pending = b""
        self._stop = threading.Event()
        self._master, slave = os.openpty()
        tty.setraw(self._master)
        self.port = os.ttyname(slave)
        os.close(slave)
        fcntl.ioctl(self._master, termios.TIOCPKT, struct.pack("i", 1))
        self._thread = threading.Thread(target=self._run, name="serial-detector", daemon=True)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        self._stop.set()
        if self._thread.is_alive():
            self._thread.join(timeout=2)
        self._release()
        os.close(self._master)

    @contextlib.contextmanager
    def busy(self):
        """Another application holds the port for the duration."""
        self._busy_fd = os.open(self.port, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        fcntl.flock(self._busy_fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        try:
            yield
        finally:
            self._release()

    def unplug(self):
        """Hangs the port up under its user; the next opening boots the device.

        Needs the right to hang up a terminal (CAP_SYS_ADMIN): PermissionError otherwise.
        """
        fd = os.open(self.port, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        try:
            self._replugged = True
            fcntl.ioctl(fd, _TIOCVHANGUP)
        finally:
            os.close(fd)

    def unread(self):
        """The bytes written to the port that the device has not read."""
        return struct.unpack("i", fcntl.ioctl(self._master, termios.FIONREAD, b"\0" * 4))[0]

    def resume(self, timeout=2.0):
        """Ends a stall: what arrived meanwhile is lost, as a hung device that recovers has lost
        it, and the device reads again."""
        end = time.monotonic() + timeout
        while select.select([self._master], [], [], 0)[0] and time.monotonic() < end:
            try:
                os.read(self._master, 65536)
            except OSError:  # nobody has the port open: nothing is waiting
                break
        self._pending = b""
        self.stalled = False

    def waiting_at_port(self):
        """Bytes written to the port that its reader has not read yet. A reply the detector
        wrote reaches the port's input only once the kernel has passed it on, which a loaded
        machine may put off."""
        fd = os.open(self.port, os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
        try:
            return struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0" * 4))[0]
        finally:
            os.close(fd)

    def wait_for(self, predicate, timeout=2.0):
        """Waits until predicate() holds; False when it did not within timeout."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if predicate():
                return True
            time.sleep(_POLL_S)
        return predicate()

    # The device side.

    def _release(self):
        if self._busy_fd is not None:
            os.close(self._busy_fd)
            self._busy_fd = None

    def _run(self):
        poller = select.poll()
        poller.register(self._master, select.POLLIN | select.POLLPRI)
        while not self._stop.is_set():
            if self.stalled:
                time.sleep(_POLL_S)
                continue
            events = poller.poll(self._wait_ms())
            self._boot_if_due()
            self._write_due()
            if not events:
                continue
            try:
                packet = os.read(self._master, 4096)
            except OSError:  # nobody has the port open
                time.sleep(_POLL_S)
                continue
            if not packet:
                continue
            if packet[0] == _PKT_DATA:
                self._feed(packet[1:])
            elif packet[0] & termios.TIOCPKT_FLUSHREAD:
                self._opened()

    def _opened(self):
        self.opens += 1
        self._pending = b""
        if self.restart_on_open or self._replugged:
            self._replugged = False
            self.restarts += 1
            self._boot_at = time.monotonic() + self.boot_time
            self.calibration = {}
            if self.sn_after_restart is not None:
                self.sn = self.sn_after_restart

    def _wait_ms(self):
        """The poll's wait: until the next line is due, a poll's slice at most."""
        wait = _POLL_S
        if self._outbox:
            wait = min(wait, max(0.0, self._outbox[0][0] - time.monotonic()))
        return int(wait * 1000)

    def _write_due(self):
        now = time.monotonic()
        beating = self.heartbeat and (not self.heartbeat_for
                                      or now < self._started + self.heartbeat_for)
        if beating and (self._beat_at is None or now >= self._beat_at):
            self._beat_at = now + self.heartbeat
            self._send(STATUS + self.line_end)
        while self._outbox and self._outbox[0][0] <= now:
            self._write(heapq.heappop(self._outbox)[2])

    def _boot_if_due(self):
        if self._boot_at is not None and time.monotonic() >= self._boot_at:
            self._boot_at = None
            self._send(self.ready_line)

    def _feed(self, data):
        self._pending += data
        while b"\n" in self._pending:
            raw, self._pending = self._pending.split(b"\n", 1)
            line = raw.rstrip(b"\r").decode("utf-8", "replace")
            self.received.append(line)
            if not self.silent:
                self._answer(line)
                self.answered += 1

    def _answer(self, line):
        if self.garbage > 0:
            self.garbage -= 1
            self._send(b"#\x07noise\r\n")
            return
        if line == "IDN?":
            self._identify()
            return
        self._commands += 1
        if self.ignore_every and self._commands % self.ignore_every == 0:
            return
        ahead = ([line.encode()] if self.echo else []) + list(self.ahead)
        if self.ahead_once:
            self.ahead = []
        for extra in ahead:
            self._send(extra + self.line_end)
        if self.busy_every and self._commands % self.busy_every == 0:
            self._send(BUSY + self.line_end, self.answer_delay)
            return
        answer = self.replies.popleft() if self.replies else self._result(line)
        self.results.append(line)
        delay = self.answer_delay
        if self.late_every and self._commands % self.late_every == 0:
            delay += self.late_by
        answer = answer * 2 if self.doubled else answer
        if self.pause_inside:
            half = len(answer) // 2
            self._send(answer[:half], delay)
            self._send(answer[half:], self.pause_inside)
            return
        self._send(answer, delay)

    def _identify(self):
        for n, extra in enumerate(self.idn_ahead):
            self._send(extra + self.line_end, n * self.idn_gap)
        answer = (self.idn_replies.popleft() if self.idn_replies else
                  f"{self.sn},{self.hw_version},{self.dev_type}".encode() + self.line_end)
        self._send(answer, len(self.idn_ahead) * self.idn_gap)

    def _result(self, line):
        try:
            cmd = json.loads(line)
            cmd_id, (data,) = cmd["CmdId"], cmd["Data"]
        except (ValueError, TypeError, KeyError):
            return self._reply(RetCode.ERROR_CMD, msg="Unknown command")
        values = {
            0: 0,
            1: self.hw_version,
            2: self.fw_version,
            3: self.sn,
            4: self.voltage(data) if callable(self.voltage) else self.voltage,
            5: self.power if self.calibration else -1000,
            TAG: data,
        }
        if cmd_id == 0 and self.refuse_init:
            return self._reply(RetCode.ERROR_DEV_NOT_INIT, msg="Init refused")
        if cmd_id == 6 and isinstance(data, dict):
            return self._calibrate(data)
        if cmd_id not in values:
            return self._reply(RetCode.ERROR_CMD, msg="Unknown command")
        return self._reply(RetCode.OK, data=[values[cmd_id]])

    def _calibrate(self, data):
        self.calibrations.append(data)
        if self.refused_frequencies & set(data):
            return self._reply(RetCode.ERROR_PD_CALI, msg="Calibration refused")
        self.calibration.update(data)
        return self._reply(RetCode.OK, data=[0])

    def _send(self, raw, delay=0.0):
        """Writes `raw` once everything written before it is out and `delay` more has passed:
        the detector measures one command at a time."""
        if raw is None:
            return
        if not self._outbox and delay <= 0:
            self._write(raw)
            return
        last = max((entry[0] for entry in self._outbox), default=0.0)
        due = max(time.monotonic(), last) + delay
        self._sent += 1
        heapq.heappush(self._outbox, (due, self._sent, raw))

    def _write(self, raw):
        with contextlib.suppress(OSError):  # the port closed under the reply
            os.write(self._master, raw)

    def _reply(self, code, msg=None, data=None):
        reading = self._commands if self.fresh else None
        return _reply(code, msg, data, self.line_end, reading)


def _reply(code, msg=None, data=None, line_end=b"\r\n", reading=None):
    body = {"RetCode": code.value}
    if reading is not None:
        body["Reading"] = reading
    if msg is not None:
        body["RetMsg"] = msg
    if data is not None:
        body["RetData"] = data
    return json.dumps(body).encode() + line_end


def main():
    parser = argparse.ArgumentParser(description="A simulated power detector on a pty.")
    parser.add_argument("--restart-on-open", action="store_true",
                        help="every opening of the port restarts the detector")
    args = parser.parse_args()
    with SerialDetector() as detector:
        detector.restart_on_open = args.restart_on_open
        print("READY", detector.port, flush=True)
        sys.stdin.read()  # serves until the launcher closes the pipe


if __name__ == "__main__":
    main()
