"""Programming and read-back of a 256 KiB FPGA image (16 384 pages each way):
FpgaTool._fpgaProgramFile over its own TCP link against a raw Python socket loop that sends
the same lines and reads the same replies, with the simulated instrument as the peer.

    python bench/fpga_program.py [--rounds R] [--size BYTES]

The peer (tests/sim/fpga_instrument.py) runs in a process of its own, so it does not compete
with the measured side for the GIL. Device type 28 is programmed (erase, pages, read-back,
done, refresh): it has no 3-second settle wait at the end. The tool's progress lines go to a
discarded standard output and the log is at WARNING, so neither the terminal nor the log
handler is measured. Prints the time per image and the ratio to the raw loop; the goal is at
most 1.2 times the raw loop's time.
"""

import argparse
import contextlib
import hashlib
import logging
import os
import sys
import tempfile
import time
from pathlib import Path

logging.basicConfig(level=logging.WARNING)  # before the FPGA module sets up its own

from orvcore.QEXFpga import FpgaTool  # noqa: E402
from ratio_table import interleaved_rounds, print_ratio_table  # noqa: E402
from sim_peer import raw_socket, start_peer, stop_peer  # noqa: E402

PAGE = 16
DEVICE_TYPE = 28


def read_reply(s, done):
    """Receives until `done(data)` holds."""
    data = b""
    while not done(data):
        piece = s.recv(1024)
        if not piece:
            raise ConnectionError("peer closed the link")
        data += piece
    return data


def whole_line(data):
    return data.endswith(b"\r\n")


def whole_page(data):
    return len(data) >= 4 and len(data) >= 4 + int(data[2:4]) + 2


def raw_program(host, port, image):
    with raw_socket(host, port) as s:
        start = time.perf_counter()

        def command(line, done=whole_line):
            s.sendall(line + b"\r\n")
            return read_reply(s, done)
        command(b"FPGA_ERASE 14")
        command(b"FPGA_RST_PAGE_PTR CFG")
        written = hashlib.sha256()
        for offset in range(0, len(image), PAGE):
            page = image[offset:offset + PAGE]
            written.update(page)
            header = b"#%d%d" % (len(str(len(page))), len(page))
            assert command(b"FPGA_PROGRAM " + header + page).strip() == b"0"
        command(b"FPGA_RST_PAGE_PTR CFG")
        read = hashlib.sha256()
        for _ in range(0, len(image), PAGE):
            read.update(command(b"FPGA_READ", whole_page)[4:-2])
        assert read.digest() == written.digest()
        command(b"FPGA_DONE")
        command(b"FPGA_REFRESH")
        return time.perf_counter() - start


def tool_program(tool, path):
    with open(os.devnull, "w") as sink, contextlib.redirect_stdout(sink):
        start = time.perf_counter()
        assert tool._fpgaProgramFile(path, DEVICE_TYPE)
        return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--size", type=int, default=256 * 1024)
    args = parser.parse_args()

    image = os.urandom(args.size)
    peer, host, port = start_peer(simulator="fpga_instrument.py")
    try:
        with tempfile.TemporaryDirectory() as folder:
            path = Path(folder) / "image.bin"
            path.write_bytes(image)
            tool = FpgaTool(address=host, port=port)
            tool_program(tool, str(path))  # warm up both ends
            runs = interleaved_rounds(args.rounds, {
                "raw python socket": lambda: raw_program(host, port, image),
                "FpgaTool._fpgaProgramFile": lambda: tool_program(tool, str(path)),
            })
            tool.disconnect()
    finally:
        stop_peer(peer)

    print_ratio_table(f"{args.rounds} rounds of a {args.size // 1024} KiB image "
                      f"({args.size // PAGE} pages each way), per image:",
                      runs, "raw python socket", unit="ms")


if __name__ == "__main__":
    sys.path.insert(0, str(Path(__file__).resolve().parent))
    main()
