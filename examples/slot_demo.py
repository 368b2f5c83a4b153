"""The main job with a slot module: a simulated module on loopback whose slot 3 is not fitted
is initialised through the facade by address; the slots that came up are read, set to TX and
their RF modes read back by name with the serial number first.
"""

import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "sim"))

from orvcore.ORVCoreService import ORVCoreService  # noqa: E402
from orvcore.QEXPublic import CellRFMode  # noqa: E402
from orvcore.qexdev.device import QEXDevType  # noqa: E402
import slot_module  # noqa: E402
from tcp_instrument import TcpInstrument  # noqa: E402

SN = "TM-24060001"


def show(label, ret):
    print("%-22s %s" % (label + ":", ret))


def run(sim, svc):
    show("initDev", svc.initDev(SN, sim.host, QEXDevType.DEV_TRILLCELL_MARL))
    slots = svc.getInitStatus(SN).RetData
    show("getInitStatus", slots)
    show("setRFMode TX", svc.setRFMode(SN, CellRFMode.TX, slots))
    modes = svc.getRFMode(SN, slots).RetData
    show("getRFMode", {slot: mode.name for slot, mode in modes.items()})
    print("module received:")
    for line in sim.received:
        print("  " + line.decode().rstrip("\r\n"))
    svc.DeInitDev(SN)


def main():
    with TcpInstrument(slot_module.dialogue()) as sim, tempfile.TemporaryDirectory() as root:
        slot_module.prepare(sim.values, fitted={1, 2, 4})
        run(sim, ORVCoreService(working_root=root))


if __name__ == "__main__":
    main()
