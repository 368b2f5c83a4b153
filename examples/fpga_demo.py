"""The main job's FPGA part: a simulated instrument on loopback takes a signed 40-byte FPGA
image for device type 32. The tool opens its own link, prepares the FPGA, erases it, writes
the image in 16-byte pages, reads it back and compares digests, and reports its progress to
a callback, which prints each report. A changed image byte is then refused before anything
is sent.
"""

import logging
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "sim"))

# Configured before the FPGA module loads, so the module keeps this set-up.
logging.basicConfig(stream=sys.stdout, level=logging.INFO,
                    format="  log %(name)s %(levelname)s: %(message)s")

import image_signer  # noqa: E402
from fpga_instrument import FpgaInstrument  # noqa: E402

from orvcore.QEXFpga import FpgaTool  # noqa: E402

IMAGE = bytes(range(0x30, 0x58))  # 40 bytes: two whole pages and a short one


def show_progress(phase, done, total):
    print(f"  callback: {phase:6} {done:3}/{total} bytes")


def main():
    with FpgaInstrument(version="0.2.3.5") as sim, tempfile.TemporaryDirectory() as folder:
        path = str(image_signer.write(Path(folder) / "fpga_0.2.3.5.tbin", {"DEV_TYPE": 32}, IMAGE))
        tool = FpgaTool(address=sim.host)
        print("initFpga:         ", tool.initFpga(32))
        tool.set_progress_callback(show_progress)
        print("processFpgaUpdate:", tool.processFpgaUpdate(path, 32))
        print("device memory:    ", bytes(sim.memory) == IMAGE, f"({len(sim.memory)} bytes)")
        tampered = Path(path).read_bytes()[:-1] + b"\x00"
        Path(path).write_bytes(tampered)
        before = len(sim.received)
        print("tampered image:   ", tool.processFpgaUpdate(path, 32))
        print("commands sent:    ", len(sim.received) - before)
        tool.disconnect()


if __name__ == "__main__":
    main()
