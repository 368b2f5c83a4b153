"""The dual-polarisation beamformer on loopback, for its driver's tests and the main job.

A stateful instrument behind tcp_instrument.TcpInstrument: its word dispatcher is the
instrument's default handler, so the dialogue table (whole lines only) still wins where a
test puts a line in it. Set commands store what they carry and the reads answer it: LO and
RF frequency, reference source, RF mode ("TDD"), external control, and the UD attenuation
word of each chain ("SET_UDIC_ATT <chain>,<word>", kept in ``ud_words``). Versions, status
codes and the external-control state are plain attributes a test sets.

Beams: "SETBEAM" is read in the field order of the firmware version the simulator reports
(the chain code moved behind the angles at 1.0.0.3); each chain keeps its last beam in
``beams`` and "GET_BEAM_ANGLE <chain>" answers its "theta,phi" ("0,0" before any).
"SET_BFIC_CONFIG" keeps its fields per (chain, IC) in ``bfic``, "SET_BEAM_ENABLE" the flag
per chain in ``beam_enable``. The power detectors answer "<status>,<dBm>,..." from
``element_powers``/``element_status`` ("GET_ANT_ELE_EIRP") and ``bfic_powers``/``bfic_status``
("GET_BFIC_PDET"), per chain; a list set to None answers the status alone.

Fast-beam pattern memory: "BEAM_PATTERN_STORE_EN 1/0" opens and closes storing
(``pattern_open``), "BEAM_PATTERN_ERASE" (only while open) empties the memory, the store
commands are refused unless storing is open, out of chunk order, with a wrong START/OTHER/END
position or a field out of range; "BEAM_PATTERN_APPLY_BFIC" (only while closed) counts in
``applied``. What was stored is kept decoded: ``fbs_memory`` (phase id -> (Hz, theta, phi))
and ``tdbs_memory`` (RF mode code -> gain id -> (disable, common, element)).
``fail_store_at = n`` answers 0xFF to the n-th store command (counted in ``stores``).

Every reply is a text line; a set command answers "OK". A command with the wrong number of
fields, a field that is no integer or lies outside its range, or an unknown word is refused
with the instrument's 0xFF byte. ``refuse(word)`` refuses one word, ``silence(word)`` leaves
it unanswered; ``lines`` logs every command line received, in order.

Run as a program it prints "READY <host> <port>", serves until its standard input closes, and
reports each line it received as "RECV <line>".
"""

from __future__ import annotations

import argparse
import sys
import threading
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from tcp_instrument import Reply, WordInstrument, attribute_query  # noqa: E402

OK = Reply.text("OK")
REFUSED = Reply.refuse()

# Field ranges (inclusive) of the set commands, in kHz where they are frequencies. The
# instrument itself accepts a wider LO range than any firmware's driver allows, so the
# driver's own limits are what tests see.
_LO_KHZ = (10000000, 30000000)
_RF_KHZ = (20000000, 35000000)
_REF_SOURCES = (0, 2)
_IC_MODES = (0, 3)
_CHAINS = (0, 3)
_UD_WORDS = (0, 255)
_FLAG = (0, 1)
_ATTENUATION = (0, 31)
_THETA = (0, 90)
_DEGREES = (0, 359)
_IC_IDS = (0, 255)
_PHASE_STEPS = (0, 63)
_ELEMENTS = 64
_FBS_CHUNKS = 256
_TDBS_CHUNKS = 32
_HZ = (20000000000, 35000000000)
_MODE_CODES = (1, 2)
_BFICS = 16


def _version(text: str) -> tuple[int, ...]:
    """A version text as comparable integers; a fourth part 0 is dropped (1.0.0.0 is 1.0.0)."""
    parts = []
    for part in text.replace("v", "").split("."):
        parts.append(int(part) if part.isdigit() else 0)
    if len(parts) == 4 and parts[3] == 0:
        parts.pop()
    return tuple(parts)


def _fields(argument: str, count: int, *ranges: tuple[int, int]) -> list[int] | None:
    """The comma-separated integers of `argument`, or None when their number or a range is
    wrong."""
    parts = argument.split(",") if argument else []
    if len(parts) != count:
        return None
    try:
        values = [int(p) for p in parts]
    except ValueError:
        return None
    for value, (low, high) in zip(values, ranges):
        if not low <= value <= high:
            return None
    return values


class QuarnCoraSim(WordInstrument):
    """One simulated instrument; use as a context manager or start()/stop()."""

    def __init__(self, host: str | None = None, fw_version: str = "1.0.0",
                 fpga_version: str = "0.2.4.4"):
        self.fw_version = fw_version
        self.fpga_version = fpga_version
        self.sys_status = 0
        self.lo_status = 0
        self.ref_status = 0
        self.external_control = 0
        self.lo_freq = 21000000
        self.rf_freq = 28000000
        self.ref_source = 0
        self.ic_mode = 0
        self.ud_words: dict[int, int] = {}
        self.beams: dict[int, dict[str, int]] = {}
        self.bfic: dict[tuple[int, int], list[int]] = {}
        self.beam_enable: dict[int, int] = {}
        self.element_powers: dict[int, list[float] | None] = {
            chain: [-10.0] * _ELEMENTS for chain in range(4)}
        self.element_status: dict[int, int | str] = {chain: 0 for chain in range(4)}
        self.bfic_powers: dict[int, list[float] | None] = {
            chain: [-10.0] * _BFICS for chain in range(4)}
        self.bfic_status: dict[int, int | str] = {chain: 0 for chain in range(4)}
        self.pattern_open = False
        self.applied = 0
        self.stores = 0
        self.fail_store_at: int | None = None
        self.fbs_memory: dict[int, tuple[int, int, int]] = {}
        self.tdbs_memory: dict[int, dict[int, tuple[int, int, int]]] = {}
        self._next_chunk: dict[int, int] = {}
        super().__init__(host)

    def _set_ud(self, argument: str) -> Reply:
        values = _fields(argument, 2, _CHAINS, _UD_WORDS)
        if values is None:
            return REFUSED
        self.ud_words[values[0]] = values[1]
        return OK

    def _set_beam(self, argument: str) -> Reply:
        if _version(self.fw_version) >= (1, 0, 0, 3):
            names = ("com", "ele", "theta", "phi", "chain", "offset")
            ranges = (_ATTENUATION, _ATTENUATION, _THETA, _DEGREES, _CHAINS, _DEGREES)
        else:
            names = ("chain", "com", "ele", "theta", "phi", "offset")
            ranges = (_CHAINS, _ATTENUATION, _ATTENUATION, _THETA, _DEGREES, _DEGREES)
        values = _fields(argument, 6, *ranges)
        if values is None:
            return REFUSED
        beam = dict(zip(names, values))
        self.beams[beam["chain"]] = beam
        return OK

    def _get_beam_angle(self, argument: str) -> Reply:
        values = _fields(argument, 1, _CHAINS)
        if values is None:
            return REFUSED
        beam = self.beams.get(values[0], {"theta": 0, "phi": 0})
        return Reply.text("%d,%d" % (beam["theta"], beam["phi"]))

    def _set_bfic_config(self, argument: str) -> Reply:
        ranges = (_CHAINS, _IC_IDS) + (_FLAG,) * 4 + (_ATTENUATION,) * 5 + (_PHASE_STEPS,) * 4
        values = _fields(argument, len(ranges), *ranges)
        if values is None:
            return REFUSED
        self.bfic[(values[0], values[1])] = values[2:]
        return OK

    def _set_beam_enable(self, argument: str) -> Reply:
        values = _fields(argument, 2, _CHAINS, _FLAG)
        if values is None:
            return REFUSED
        self.beam_enable[values[0]] = values[1]
        return OK

    def _get_element_powers(self, argument: str) -> Reply:
        return self._powers(argument, self.element_status, self.element_powers)

    def _get_bfic_powers(self, argument: str) -> Reply:
        return self._powers(argument, self.bfic_status, self.bfic_powers)

    @staticmethod
    def _powers(argument: str, statuses: dict, lists: dict) -> Reply:
        values = _fields(argument, 1, _CHAINS)
        if values is None:
            return REFUSED
        status, powers = statuses[values[0]], lists[values[0]]
        if powers is None:
            return Reply.text(str(status))
        return Reply.text("%s,%s" % (status, ",".join(repr(p) for p in powers)))

    # -- fast-beam pattern memory ------------------------------------------------------------

    def _store_enable(self, argument: str) -> Reply:
        values = _fields(argument, 1, _FLAG)
        if values is None:
            return REFUSED
        self.pattern_open = bool(values[0])
        self._next_chunk = {}
        return OK

    def _store_enabled(self, argument: str) -> Reply:
        return REFUSED if argument else Reply.text(str(int(self.pattern_open)))

    def _erase(self, argument: str) -> Reply:
        if argument or not self.pattern_open:
            return REFUSED
        self.fbs_memory.clear()
        self.tdbs_memory.clear()
        return OK

    def _apply(self, argument: str) -> Reply:
        if argument or self.pattern_open:
            return REFUSED
        self.applied += 1
        return OK

    def _store_allowed(self, run: int, chunk: int, position: int, chunks: int) -> bool:
        """Counts the store; checks storing is open, the chunk comes next in its run and its
        position marks the run's first, middle or last chunk."""
        self.stores += 1
        if self.stores == self.fail_store_at or not self.pattern_open:
            return False
        expected = 1 if chunk == 0 else 2 if chunk == chunks - 1 else 0
        if chunk != self._next_chunk.get(run, 0) or position != expected:
            return False
        self._next_chunk[run] = chunk + 1
        return True

    def _store_fbs(self, argument: str) -> Reply:
        entry = (_HZ, _THETA, _DEGREES)
        values = _fields(argument, 9, (0, 0), (0, _FBS_CHUNKS - 1), (0, 2), *entry, *entry)
        if values is None or not self._store_allowed(0, values[1], values[2], _FBS_CHUNKS):
            return REFUSED
        chunk = values[1]
        self.fbs_memory[2 * chunk] = tuple(values[3:6])
        self.fbs_memory[2 * chunk + 1] = tuple(values[6:9])
        return OK

    def _store_tdbs(self, argument: str) -> Reply:
        entry = (_FLAG, _ATTENUATION, _ATTENUATION)
        values = _fields(argument, 10, (0, 0), _MODE_CODES, (0, _TDBS_CHUNKS - 1), (0, 2),
                         *entry, *entry)
        if values is None or not self._store_allowed(values[1], values[2], values[3],
                                                     _TDBS_CHUNKS):
            return REFUSED
        table = self.tdbs_memory.setdefault(values[1], {})
        chunk = values[2]
        table[2 * chunk] = tuple(values[4:7])
        table[2 * chunk + 1] = tuple(values[7:10])
        return OK

    def _set_external(self, argument: str) -> Reply:
        values = _fields(argument, 2, (0, 1), (0, 255))
        if values is None:
            return REFUSED
        self.external_control = values[0]
        return OK


def _setter(attribute: str, low_high: tuple[int, int]):
    """A set command of one integer field within `low_high`."""
    def handle(sim: QuarnCoraSim, argument: str) -> Reply:
        values = _fields(argument, 1, low_high)
        if values is None:
            return REFUSED
        setattr(sim, attribute, values[0])
        return OK
    return handle


QuarnCoraSim.handlers = {
    "QUERY_FW_VERSION": attribute_query("fw_version"),
    "GET_FPGA_VER": attribute_query("fpga_version"),
    "GET_SYS_STATUS": attribute_query("sys_status"),
    "GET_LO_STATUS": attribute_query("lo_status"),
    "GET_REF_STATUS": attribute_query("ref_status"),
    "ExtCtrl_EN?": attribute_query("external_control"),
    "ExtCtrl_EN": QuarnCoraSim._set_external,
    "SET_LO_FREQ": _setter("lo_freq", _LO_KHZ),
    "GET_LO_FREQ": attribute_query("lo_freq"),
    "SET_RF_FREQ": _setter("rf_freq", _RF_KHZ),
    "GET_RF_FREQ": attribute_query("rf_freq"),
    "SET_REF_CONFIG": _setter("ref_source", _REF_SOURCES),
    "GET_REF_CONFIG": attribute_query("ref_source"),
    "TDD": _setter("ic_mode", _IC_MODES),
    "TDD?": attribute_query("ic_mode"),
    "SET_UDIC_ATT": QuarnCoraSim._set_ud,
    "SETBEAM": QuarnCoraSim._set_beam,
    "GET_BEAM_ANGLE": QuarnCoraSim._get_beam_angle,
    "SET_BFIC_CONFIG": QuarnCoraSim._set_bfic_config,
    "SET_BEAM_ENABLE": QuarnCoraSim._set_beam_enable,
    "GET_ANT_ELE_EIRP": QuarnCoraSim._get_element_powers,
    "GET_BFIC_PDET": QuarnCoraSim._get_bfic_powers,
    "BEAM_PATTERN_STORE_EN": QuarnCoraSim._store_enable,
    "BEAM_PATTERN_STORE_EN?": QuarnCoraSim._store_enabled,
    "BEAM_PATTERN_ERASE": QuarnCoraSim._erase,
    "BEAM_PATTERN_APPLY_BFIC": QuarnCoraSim._apply,
    "BEAM_PATTERN_STORE_FBS_BEAM": QuarnCoraSim._store_fbs,
    "BEAM_PATTERN_STORE_TDBS_BEAM": QuarnCoraSim._store_tdbs,
}


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", help="loopback address (default: a free 127.x.y.z)")
    parser.add_argument("--fw-version", default="1.0.0")
    parser.add_argument("--fpga-version", default="0.2.4.4")
    parser.add_argument("--external-control", type=int, default=0)
    parser.add_argument("--refuse", default="", help="comma-separated words refused with 0xFF")
    args = parser.parse_args(argv)
    try:
        sim = QuarnCoraSim(args.host, args.fw_version, args.fpga_version)
    except ValueError as err:
        parser.error(str(err))
    sim.external_control = args.external_control
    for word in filter(None, args.refuse.split(",")):
        sim.refuse(word)
    out_lock = threading.Lock()

    def report(kind: str, data: bytes) -> None:
        if kind == "RECV":
            with out_lock:
                print("RECV " + data.rstrip(b"\r\n").decode("utf-8", "replace"), flush=True)

    sim.tcp.on_event(report)
    with sim:
        with out_lock:
            print("READY %s %d" % (sim.host, sim.port), flush=True)
        sys.stdin.read()
    return 0


if __name__ == "__main__":
    sys.exit(main())
