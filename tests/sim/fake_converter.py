"""A stateful up/down converter module for the fake bridge package (tests/sim/fake_ft4222).

Attach it to the package's ``bench`` (``FakeConverter().attach(bench)``) and every SPI
transfer reaches it: a command frame (the word's identifier, 16-bit little-endian, then the
argument text zero-padded) is decoded, answered from the module's state and acknowledged; the
read request that follows gets the answered identifier, a return code and the reply text.
The identifiers come from the library itself, so the two sides cannot drift apart.

State a test reads and changes: versions, capability and available range (Hz), the LO
frequency (Hz), the raw status integers (0 normal/locked, 1 locked to the external reference,
17 error/unlocked), a refusal code per word (``refusals``), reply texts that replace the
computed ones (``replies``), and every command received as (word, argument).

The reference clock: ``ref_config`` is the configuration index ("SET_REF_CONFIG n" takes 0 to
5, 3 and up being the external inputs and 5 bypass synchronisation). The reference lock
follows it: external (1) while an external input is configured and ``external_signal`` is
fed in, internal (0) otherwise. After every switch the first ``unlock_polls`` readings of
"GET_REF_STATUS" are unlocked (17). Assigning ``ref_lock`` pins the reading; None lets it
follow the configuration again.

A module that relocks and saves to flash after "SET_LO_FREQ": with ``busy_after_set`` seconds,
every transfer in that time after the set is answered with zero bytes (header 0x0000) and a
command written meanwhile is not taken (it goes to ``ignored``, not ``received``); setting it to
0 ends a busy time at once. ``now`` is the module's time, by default the system's; a test on
the library's manual clock passes that clock's.
"""

import time

from orvcore._orvcore import testing

ACK = 0xF0F0
READ_REQUEST = b"\x00\x2f"
SPI_RET_OK = 0
SPI_RET_ERROR_OPERATION = 2
DEFAULT_LO_HZ = 24000000000
REF_LOCK_INTERNAL, REF_LOCK_EXTERNAL, REF_UNLOCKED = 0, 1, 17
FIRST_EXTERNAL_REF_CONFIG, LAST_REF_CONFIG = 3, 5


def ack(body=b""):
    return ACK.to_bytes(2, "little") + bytes(body)


class FakeConverter:
    def __init__(self, fw_version="1.2.3", hw_version="RVM-HW-A1", busy_after_set=0.0,
                 now=time.monotonic):
        self.ids = dict(testing.converter_frame_ids)
        self.words = {ident: word for word, ident in self.ids.items()}
        self.fw_version = fw_version
        self.hw_version = hw_version
        self.serial = "RVM0001"
        self.device_type = 23
        self.capability = (6000000000, 30000000000)
        self.available = (6000000000, 30000000000)
        self.lo_freq = DEFAULT_LO_HZ
        self.system, self.plo_lock = 0, 0
        self.ref_config = 0
        self.external_signal = True
        self.unlock_polls = 0
        self._unlocked_left = 0
        self._pinned_ref_lock = None
        self.refusals = {}   # word -> SPI return code of its read acknowledgement
        self.replies = {}    # word -> reply text instead of the computed one
        self.received = []   # (word, argument); word None for an unknown identifier
        self.ignored = []    # (word, argument) written while busy
        self.busy_after_set = busy_after_set
        self.now = now
        self._set_at = None
        self._answer = (0, SPI_RET_OK, b"")
        # One handler per word, taking the argument text and answering the reply text, or None
        # to refuse the command; a later module adds its own.
        self.handlers = {
            "QUERY_SN": lambda arg: self.serial,
            "QUERY_HW_VERSION": lambda arg: self.hw_version,
            "QUERY_FW_VERSION": lambda arg: self.fw_version,
            "GET_DEVICE_TYPE": lambda arg: str(self.device_type),
            "GET_LO_CAPABILITY": lambda arg: "%d,%d" % self.capability,
            "GET_LO_RANGE": lambda arg: "%d,%d" % self.available,
            "SET_LO_FREQ": self._set_lo,
            "SET_LO_FREQ_NOSAVE": self._set_lo,
            "GET_LO_FREQ": lambda arg: str(self.lo_freq),
            "GET_ALL_STATUS": lambda arg: "%d,%d,%d" % (self.system, self.plo_lock, self.ref_lock),
            "GET_SYS_STATUS": lambda arg: str(self.system),
            "GET_LO_STATUS": lambda arg: str(self.plo_lock),
            "GET_REF_STATUS": self._poll_ref_lock,
            "GET_REF_CONFIG": lambda arg: str(self.ref_config),
            "SET_REF_CONFIG": self._set_ref_config,
        }

    @property
    def ref_lock(self):
        if self._pinned_ref_lock is not None:
            return self._pinned_ref_lock
        if self._unlocked_left:
            return REF_UNLOCKED
        external = FIRST_EXTERNAL_REF_CONFIG <= self.ref_config < LAST_REF_CONFIG
        return REF_LOCK_EXTERNAL if external and self.external_signal else REF_LOCK_INTERNAL

    @ref_lock.setter
    def ref_lock(self, value):
        self._pinned_ref_lock = value

    def attach(self, bench):
        bench.device = self
        return self

    def words_received(self):
        return [word for word, _ in self.received]

    def _set_lo(self, arg):
        self.lo_freq = int(arg)
        return "0"

    def _poll_ref_lock(self, arg):
        reading = self.ref_lock
        self._unlocked_left = max(self._unlocked_left - 1, 0)
        return str(reading)

    def _set_ref_config(self, arg):
        if not arg.isdigit() or int(arg) > LAST_REF_CONFIG:
            return None  # refused: the module knows no such configuration
        self.ref_config = int(arg)
        self._unlocked_left = self.unlock_polls
        return "0"

    def transfer(self, data):
        if self._busy():
            if data[:2] != READ_REQUEST:
                self.ignored.append(self._decode(data))
            return bytes(len(data))
        if data[:2] == READ_REQUEST:
            return self._read_ack(len(data))
        return self._take_command(data)

    def _busy(self):
        return self._set_at is not None and self.now() < self._set_at + self.busy_after_set

    def _decode(self, data):
        word = self.words.get(int.from_bytes(data[:2], "little"))
        return word, data[2:].split(b"\x00", 1)[0].decode("ascii")

    def _take_command(self, data):
        ident = int.from_bytes(data[:2], "little")
        word, arg = self._decode(data)
        self.received.append((word, arg))
        if word == "SET_LO_FREQ":
            self._set_at = self.now()
        if word in self.refusals:
            self._answer = (ident, self.refusals[word], b"")
        elif word in self.handlers:
            text = self.replies[word] if word in self.replies else self.handlers[word](arg)
            if text is None:
                self._answer = (ident, SPI_RET_ERROR_OPERATION, b"")
            else:
                self._answer = (ident, SPI_RET_OK, text.encode("ascii"))
        else:
            self._answer = (ident, SPI_RET_ERROR_OPERATION, b"")
        return ack(bytes(max(len(data) - 2, 0)))

    def _read_ack(self, size):
        if size <= 2:  # the link's first contact after opening
            return ack()
        ident, code, text = self._answer
        room = size - 6
        return ack(ident.to_bytes(2, "little") + bytes([code, 0]) + text[:room].ljust(room, b"\x00"))
