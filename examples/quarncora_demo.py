"""The main job with the dual-polarisation beamformer: a simulated instrument on loopback is
initialised through the facade, then its frequencies, reference clock, RF mode, converter gain
and status are set and read by name with the serial number first; last the beam is steered in
vertical polarisation (both chains, the second half a turn behind), read back, and the EIRP of
one chain is estimated from the element powers the instrument reports.
"""

import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "sim"))

from orvcore.ORVCoreService import ORVCoreService  # noqa: E402
from orvcore.QEXPublic import (POLARIZATION_TYPE as POL, AzElAngle, CellRFMode,  # noqa: E402
                               ThetaPhiAngle)
from orvcore.qexdev.device import QEXDevType  # noqa: E402
from quarncora import QuarnCoraSim  # noqa: E402

SN = "QC-24010001"


def show(label, ret):
    print("%-26s %s" % (label + ":", ret))


def run(sim, svc):
    show("initDev", svc.initDev(SN, sim.host, QEXDevType.DEV_QUARNCORA))
    show("frequency ranges", svc.getUdRange(SN).RetData)
    show("setLoFreq", svc.setLoFreq(SN, 21000000))
    show("setRFFreq", svc.setRFFreq(SN, 28000000))
    show("LO / RF (kHz)", (svc.getLoFreq(SN).RetData, svc.getRFFreq(SN).RetData))
    show("LO out of range", svc.setLoFreq(SN, 24000001))
    show("harmonic check", svc.checkHarmonic(SN, 22000000, 6000000, 2000000))
    show("setRefSource", svc.setRefSource(SN, 1))
    show("getRefSource", svc.getRefSource(SN).RetData)
    show("setRFMode", svc.setRFMode(SN, CellRFMode.TX))
    show("getRFMode", svc.getRFMode(SN).RetData.name)
    show("setUdGain POL_1 TX 20", svc.setUdGain(SN, POL.POL_1, CellRFMode.TX, 20))
    show("setUdGain POL_H", svc.setUdGain(SN, POL.POL_H, CellRFMode.TX, 20))
    show("getLoStatus", svc.getLoStatus(SN).RetData)
    show("getSysStatus", svc.getSysStatus(SN).RetData)
    show("setBeamAngle POL_V", svc.setBeamAngle(SN, POL.POL_V, CellRFMode.TX,
                                                ThetaPhiAngle(20, 45), 35.5))
    show("getBeamAngle POL_1", svc.getBeamAngle(SN, POL.POL_1, CellRFMode.TX).RetData)
    show("estimateEIRP POL_1 (dBm)", svc.estimateEIRP(SN, POL.POL_1).RetData)
    show("beyond the scan limit", svc.setBeamAngle(SN, POL.POL_1, CellRFMode.TX,
                                                   AzElAngle(65, 0)))
    print("instrument received:")
    for line in sim.lines:
        print("  " + line)
    svc.DeInitDev(SN)


def main():
    with QuarnCoraSim() as sim, tempfile.TemporaryDirectory() as root:
        run(sim, ORVCoreService(working_root=root))


if __name__ == "__main__":
    main()
