"""A reconfigurable surface controller on loopback, for the surface driver's tests and the
main job's example.

It keeps what a controller keeps: its versions, the modules behind its ports (described in
reply to GET_FE_INFO, written with single quotes as controllers do), its network settings,
the selected port and the row words written to each port (by binary block or as text, read
back as 256 hexadecimal digits), each port's pattern memory (slots of
128 bytes, a pointer, the loaded slot), the external SPI switch and the find-me module.
Patterns arrive as IEEE 488.2 blocks, which may hold any byte, so the instrument reads them
with the "block" framing.

Faults are set per test: `refuse("WORD")` answers one word with the 0xFF refusal,
`refuse_command(n)` the n-th command received (counting from 1); `fe_info` replaces the
module description by any text. Every command is recorded raw in `received`.
"""

from __future__ import annotations

import json
import struct
import threading

from tcp_instrument import BASE_DIALOGUE, Dialogue, Reply, TcpInstrument, read_block

ACK = Reply.text("OK")
REFUSED = Reply.refuse()
MEMORY_SLOTS = 32768
SLOT_BYTES = 128
ERASED_SLOT = b"\xff" * SLOT_BYTES
ROWS = 32  # row words of one port's pattern

# The geometry controllers report for a module of each band (lengths in µm).
GEOMETRY = {
    28000: {"element_spacing": [5400, 5400], "antenna_size": [32, 32],
            "driver_size": [32, 32], "edge_gap_size": [49100, 50500, 49760, 49840]},
    4700: {"element_spacing": [27000, 27000], "antenna_size": [16, 16],
           "driver_size": [16, 32], "edge_gap_size": [50180, 51820, 51590, 50410]},
    3500: {"element_spacing": [42000, 42000], "antenna_size": [10, 10],
           "driver_size": [10, 20], "edge_gap_size": [63800, 65200, 64390, 64610]},
}


def module_record(band: int = 28000, sn: str = "RIS-M-0001", hw_ver="1.0",
                  fpga_ver: str = "1.2.0.0") -> dict:
    """A module's record as the controller reports it."""
    record = {"module_sn": sn, "freq": band, "hw_ver": hw_ver, "fpga_ver": fpga_ver}
    record.update(json.loads(json.dumps(GEOMETRY[band])))
    return record


class _CountingDialogue(Dialogue):
    """Refuses the commands whose place in the order of arrival the controller names."""

    def __init__(self, controller: "RisController", entries: dict):
        super().__init__(BASE_DIALOGUE, entries)
        self.controller = controller

    def answer(self, command, default, values=None, refused=frozenset()):
        if self.controller._count_command() in self.controller.refused_commands:
            return Reply.refuse()
        return super().answer(command, default, values, refused)


class RisController(TcpInstrument):
    def __init__(self, fw: str = "0.1.0.6", hw: str = "1.0", modules: dict | None = None,
                 sn: str = "RIS-24010001", host: str | None = None):
        self.fw = fw
        self.hw = hw
        self.sn = sn
        self.modules = modules if modules is not None else {"1": module_record()}
        self.fe_info: str | None = None  # a reply text of the test's own
        self.network = {"mac": "02:00:00:aa:bb:cc", "ip_mode": "1", "static_ip": "192.168.100.100",
                        "subnet_mask": "255,255,255,0", "gateway": "192,168,100,1"}
        self.channel = "1"
        self.patterns: dict[str, list[int]] = {}
        self.memory: dict[str, PortMemory] = {}  # per port, made when first used
        self.ext_spi = "0"
        self.find_me = "0"
        self.refused_commands: set[int] = set()
        self._count = 0
        self._count_lock = threading.Lock()
        super().__init__(host=host, framing="block")
        # Set after the base has made its own plain copy of whatever dialogue it was given.
        self.dialogue = _CountingDialogue(self, self._entries())

    def refuse_command(self, n: int) -> None:
        self.refused_commands.add(n)

    def _count_command(self) -> int:
        with self._count_lock:
            self._count += 1
            return self._count

    def module_description(self) -> str:
        if self.fe_info is not None:
            return self.fe_info
        return json.dumps(self.modules).replace('"', "'")

    def _entries(self) -> dict:
        def text(value):
            return lambda _command: Reply.text(value())

        def store(key):
            def handle(command: bytes) -> Reply:
                self.network[key] = _argument(command)
                return ACK
            return handle

        def select(command: bytes) -> Reply:
            self.channel = _argument(command)
            return ACK

        def write_pattern(command: bytes) -> Reply:
            data = read_block(command)
            self.patterns[self.channel] = list(struct.unpack("<%dI" % (len(data) // 4), data))
            return ACK

        def write_pattern_text(command: bytes) -> Reply:
            words = _word_list(_argument(command))
            if words is None:
                return REFUSED
            self.patterns[self.channel] = words
            return ACK

        def read_pattern(command: bytes) -> Reply:
            words = self.patterns.get(_argument(command), [0] * ROWS)
            return Reply.text("".join("%08X" % word for word in words))

        def on_memory(action):
            return lambda command: action(self.port_memory(), _argument(command), command)

        def set_ext_spi(command: bytes) -> Reply:
            if _argument(command) not in ("0", "1"):
                return REFUSED
            self.ext_spi = _argument(command)
            return ACK

        def set_find_me(command: bytes) -> Reply:
            module = _argument(command)
            if module != "0" and module not in self.modules:
                return REFUSED
            self.find_me = module
            return ACK

        entries = {
            "GET_SN": text(lambda: self.sn),
            "GET_FW_VER": text(lambda: self.fw),
            "GET_HW_VER": text(lambda: self.hw),
            "GET_FE_INFO": text(self.module_description),
            "QUERY_MAC": text(lambda: self.network["mac"]),
            "QUERY_STATIC_IP": text(lambda: self.network["static_ip"]),
            "GET_IP_MODE": text(lambda: self.network["ip_mode"]),
            "GET_SUBNET_MASK": text(lambda: self.network["subnet_mask"]),
            "GET_GATEWAY": text(lambda: self.network["gateway"]),
            "SET_IP_MODE": store("ip_mode"),
            "SET_SUBNET_MASK": store("subnet_mask"),
            "SET_GATEWAY": store("gateway"),
            "GET_RIS_CHANNEL": text(lambda: self.channel),
            "SET_RIS_CHANNEL": select,
            "SET_PATTERN_DIRECT": write_pattern,
            "SET_PATTERN": write_pattern_text,
            "GET_PATTERN": read_pattern,
            "ERASE_PATTERN_ROM": on_memory(PortMemory.erase),
            "GET_PATTERN_ID_PTR": on_memory(lambda memory, _arg, _cmd: Reply.text(
                str(memory.pointer))),
            "SET_PATTERN_ID_PTR": on_memory(PortMemory.point),
            "GET_PATTERN_ID_DATA": on_memory(lambda memory, _arg, _cmd: Reply.text(
                memory.slot(memory.pointer).hex().upper())),
            "SET_PATTERN_ID_DATA": on_memory(PortMemory.write),
            "LOAD_PATTERN_ID": on_memory(PortMemory.load),
            "GET_LOADED_ID": on_memory(lambda memory, _arg, _cmd: Reply.text(memory.loaded)),
            "GET_EXT_SPI": text(lambda: self.ext_spi),
            "SET_EXT_SPI": set_ext_spi,
            "SET_MODULE_FIND_ME": set_find_me,
        }
        return entries

    def port_memory(self, port: str | None = None) -> "PortMemory":
        """The pattern memory behind `port` (the selected one by default)."""
        return self.memory.setdefault(port or self.channel, PortMemory())

    def words(self) -> list[str]:
        """The command word of every command received, in order."""
        return [c.split(b" ")[0].rstrip(b"\r\n").decode("utf-8", "replace")
                for c in self.received]


def _word_list(text: str) -> list[int] | None:
    """The row words of "[2147483648, 0, ...]", or None for any other text."""
    if not (text.startswith("[") and text.endswith("]")):
        return None
    try:
        words = [int(part) for part in text[1:-1].split(",")]
    except ValueError:
        return None
    if len(words) != ROWS or any(not 0 <= word < 2 ** 32 for word in words):
        return None
    return words


def _argument(command: bytes) -> str:
    return command.rstrip(b"\r\n").decode("utf-8", "surrogateescape").partition(" ")[2]


class PortMemory:
    """One module's pattern memory: slots written at the pointer, erased slots all 0xFF."""

    def __init__(self):
        self.slots: dict[int, bytes] = {}
        self.pointer = 0
        self.loaded = "0"

    def slot(self, index: int) -> bytes:
        return self.slots.get(index, ERASED_SLOT)

    def erase(self, _argument: str, _command: bytes) -> Reply:
        self.slots.clear()
        return ACK

    def point(self, argument: str, _command: bytes) -> Reply:
        index = _slot_index(argument)
        if index is None:
            return REFUSED
        self.pointer = index
        return ACK

    def write(self, _argument: str, command: bytes) -> Reply:
        data = read_block(command)
        if len(data) != SLOT_BYTES or not command.endswith(data + b"\r\n"):
            return REFUSED
        self.slots[self.pointer] = data
        return ACK

    def load(self, argument: str, _command: bytes) -> Reply:
        index = _slot_index(argument)
        if index is None:
            return REFUSED
        self.loaded = str(index)
        return ACK


def _slot_index(text: str) -> int | None:
    """The memory slot a command names, or None for text that names none."""
    if not text.isascii() or not text.isdigit() or int(text) >= MEMORY_SLOTS:
        return None
    return int(text)
