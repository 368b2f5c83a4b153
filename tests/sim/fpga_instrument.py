"""An instrument's FPGA programming peer on loopback, for the FPGA tool's tests, the main job's
example and the benchmark.

It keeps configuration memory and a page pointer: "FPGA_ERASE" empties the memory,
"FPGA_RST_PAGE_PTR CFG" sets the pointer to 0, "FPGA_PROGRAM #<block>" writes the block's
bytes at the pointer and answers "0", "FPGA_READ" answers the page at the pointer as a block
("#2", the count in two digits, the page, CR LF; the last page short) and moves the pointer
on by 16. Page data may hold any byte, so commands are read with the "block" framing. The
identity, version and information queries answer from attributes a test may change.

Faults, set per test: `refuse_pages(n)` answers the next n page writes with "1" (nothing is
written), `flip_next_read()` flips a bit in the next page read, `split_reads(True)` sends
each read reply in two pieces. Every command is recorded raw in `received`.

Run as a program (for the benchmark), it prints "READY <host> <port>" and serves until its
standard input closes.
"""

from __future__ import annotations

import argparse
import sys

from tcp_instrument import BASE_DIALOGUE, Dialogue, Reply, TcpInstrument, read_block

PAGE = 16
ACK = Reply.text("0")
NOT_TAKEN = Reply.text("1")
SPLIT_GAP = 0.01  # seconds between the two pieces of a split read reply


class FpgaInstrument(TcpInstrument):
    def __init__(self, host: str | None = None, version: str = "0.2.3.4",
                 fpga_id: str = "FPGA-SIM-0001", info: str = '{"1": {"fpga_ver": "1.2.0.0"}}',
                 control_fw: str = "0.1.0.6", sn: str = "FPGA-SIM-SN"):
        self.version = version
        self.fpga_id = fpga_id
        self.info = info
        self.control_fw = control_fw
        self.sn = sn
        self.memory = bytearray()
        self.pointer = 0
        self.cfg_mode = ""
        self._pages_to_refuse = 0
        self._flip_read = False
        self._split_reads = False
        super().__init__(Dialogue(BASE_DIALOGUE, self._entries()), host=host, framing="block")

    # -- faults ----------------------------------------------------------------------------

    def refuse_pages(self, count: int) -> None:
        self._pages_to_refuse = count

    def flip_next_read(self) -> None:
        self._flip_read = True

    def split_reads(self, on: bool = True) -> None:
        self._split_reads = on

    # -- what happened ---------------------------------------------------------------------

    def words(self) -> list[str]:
        """The command words received, in order (a block command by its word alone)."""
        return [c.split(b" ")[0].rstrip(b"\r\n").decode("ascii", "replace")
                for c in self.received]

    # -- the dialogue ----------------------------------------------------------------------

    def _entries(self) -> dict:
        def text(attribute):
            return lambda _command: Reply.text(getattr(self, attribute))

        def erase(_command: bytes) -> Reply:
            self.memory = bytearray()
            return ACK

        def reset_pointer(command: bytes) -> Reply:
            if command.rstrip(b"\r\n").endswith(b" CFG"):
                self.pointer = 0
            return ACK

        def set_mode(command: bytes) -> Reply:
            self.cfg_mode = command.rstrip(b"\r\n").partition(b" ")[2].decode()
            return ACK

        return {
            "FPGA_CTRL_INIT": ACK, "FPGA_DONE": ACK, "FPGA_REFRESH": ACK,
            "REINIT_RF_MODULE": ACK, "FPGA_CFG_MODE": set_mode, "FPGA_ERASE": erase,
            "FPGA_RST_PAGE_PTR": reset_pointer, "FPGA_PROGRAM": self._program,
            "FPGA_READ": self._read, "FPGA_GET_ID": text("fpga_id"),
            "GET_FPGA_VER": text("version"), "GET_FE_INFO": text("info"),
            "GET_FW_VER": text("control_fw"), "GET_SN": text("sn"),
        }

    def _program(self, command: bytes) -> Reply:
        if self._pages_to_refuse > 0:
            self._pages_to_refuse -= 1
            return NOT_TAKEN
        data = read_block(command)
        self.memory[self.pointer:self.pointer + len(data)] = data
        self.pointer += len(data)
        return ACK

    def _read(self, _command: bytes) -> Reply:
        page = bytearray(self.memory[self.pointer:self.pointer + PAGE])
        self.pointer += PAGE
        if self._flip_read and page:
            page[0] ^= 0x01
            self._flip_read = False
        reply = Reply(data=b"#2%02d" % len(page) + bytes(page) + b"\r\n")
        return reply.split(2, SPLIT_GAP) if self._split_reads else reply


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", help="loopback address (default: a free 127.x.y.z)")
    parser.add_argument("--quiet", action="store_true", help="accepted for the benchmarks' "
                        "peer starter; nothing is reported after READY anyway")
    args = parser.parse_args(argv)
    with FpgaInstrument(host=args.host) as sim:
        print("READY %s %d" % (sim.host, sim.port), flush=True)
        sys.stdin.read()  # until the parent closes our input (or goes away)
    return 0


if __name__ == "__main__":
    sys.exit(main())
