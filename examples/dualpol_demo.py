"""The main job with a dual-polarisation module: a simulated evaluation board on loopback is
initialised through the facade by address, then its RF mode, TX registers and operating status
are read by name with the serial number first; gains and phases of both polarisations are set in
TX and read back as register steps, and its RF mode is set to RX.
"""

import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "sim"))

from orvcore.ORVCoreService import ORVCoreService  # noqa: E402
from orvcore.QEXPublic import POLARIZATION, CellRFMode  # noqa: E402
from orvcore.qexdev.device import QEXDevType  # noqa: E402
import trillcell  # noqa: E402
from tcp_instrument import TcpInstrument  # noqa: E402

SN = "TC-24050001"


def show(label, ret):
    print("%-22s %s" % (label + ":", ret))


def set_gains_and_phases(sim, svc):
    """Four gains per polarisation (HORIZON first) in TX; the module gets register steps."""
    show("setRFMode TX", svc.setRFMode(SN, CellRFMode.TX))
    gains = [-3.0, -1.0, 0.0, 2.5] + [0.0] * 4
    show("setChannelGainPhase", svc.setChannelGainPhase(SN, 0, gains, [0] * 8,
                                                         POLARIZATION.DUAL))
    line = [c for c in sim.received if c.startswith(b"CH_MODULE_CTRL")][-1]
    show("line sent", line.decode().rstrip("\r\n"))
    tx = svc.getOperatingConfig(SN, CellRFMode.TX).RetData
    for pol in ("HORIZON", "VERTICAL"):
        show("read back " + pol, tx[pol])


def run(sim, svc):
    show("initDev", svc.initDev(SN, sim.host, QEXDevType.DEV_TRILLCELL_EVB))
    show("getRFMode", svc.getRFMode(SN).RetData.name)
    tx = svc.getOperatingConfig(SN, CellRFMode.TX).RetData
    for pol in ("HORIZON", "VERTICAL"):
        show("TX registers " + pol, tx[pol])
    status = svc.getOperatingStatus(SN).RetData
    show("temperature (C)", status["temperature"])
    show("detectors", status["pdet"])
    set_gains_and_phases(sim, svc)
    show("setRFMode RX", svc.setRFMode(SN, CellRFMode.RX))
    show("getRFMode", svc.getRFMode(SN).RetData.name)
    print("module received:")
    for line in sim.received:
        print("  " + line.decode().rstrip("\r\n"))
    svc.DeInitDev(SN)


def main():
    with TcpInstrument(trillcell.dialogue()) as sim, tempfile.TemporaryDirectory() as root:
        trillcell.prepare(sim.values)
        run(sim, ORVCoreService(working_root=root))


if __name__ == "__main__":
    main()
