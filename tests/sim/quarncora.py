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
