"""The main job with a slot module: a simulated module on loopback whose slot 3 is not fitted
is initialised through the facade by address; the slots that came up are read, set to TX and
their RF modes read back, a beam is steered, an attenuation set and the reference clock
switched to the external source with a wait for the lock, all by name with the serial number
first.
"""

import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "sim"))

from orvcore.ORVCoreService import ORVCoreService  # noqa: E402
from orvcore.QEXPublic import POLARIZATION, UD_REF, CellRFMode  # noqa: E402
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
    show("setBeamAngle", svc.setBeamAngle(SN, 3, 20, 45, CellRFMode.TX, POLARIZATION.HORIZON,
                                          slots))
    show("setAmpAttenuation", svc.setAmpAttenuation(SN, CellRFMode.TX, POLARIZATION.DUAL, 4, 6,
                                                    slots))
    sim.values["lo_script"] = [17, 0, 0]  # the LO loses its lock, then locks to the new source
    show("setRefSource", svc.setRefSource(SN, UD_REF.EXTERNAL, timeout=5))
    show("getRefConfig", svc.getRefConfig(SN).RetData)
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
