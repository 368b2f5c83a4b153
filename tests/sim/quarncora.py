"""The dual-polarisation beamformer on loopback, for its driver's tests and the main job.

A stateful instrument behind tcp_instrument.TcpInstrument: its word dispatcher is the
instrument's default handler, so the dialogue table (whole lines only) still wins where a
test puts a line in it. Set commands store what they carry and the reads answer it: LO and
RF frequency, reference source, RF mode ("TDD"), external control, and the UD attenuation
word of each chain ("SET_UDIC_ATT <chain>,<word>", kept in ``ud_words``). Versions, status
codes and the external-control state are plain attributes a test sets.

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
        super().__init__(host)

    def _set_ud(self, argument: str) -> Reply:
        values = _fields(argument, 2, _CHAINS, _UD_WORDS)
        if values is None:
            return REFUSED
        self.ud_words[values[0]] = values[1]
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
