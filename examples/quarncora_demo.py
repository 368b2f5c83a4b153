"""The main job with the dual-polarisation beamformer: a simulated instrument on loopback is
initialised through the facade, then its frequencies, reference clock, RF mode, converter gain
and status are set and read by name with the serial number first; last the beam is steered in
vertical polarisation (both chains, the second half a turn behind), read back, and the EIRP of
one chain is estimated from the element powers the instrument reports. Fast beam: a small
configuration (one phase entry, one gain entry) is applied and the whole tables uploaded into
the pattern memory, then external control is switched on and a new upload is refused.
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
FAST_BEAM = {"phase": {"1": {"rf_mhz": 27000, "az": 30, "el": -10}},
             "tx_gain": {"0": {"enable": 1, "com": 1, "ele": 2}}, "rx_gain": {}}


def show(label, ret):
    print("%-26s %s" % (label + ":", ret))


def run(sim, svc):
    show("initDev", svc.initDev(SN, sim.host, QEXDevType.DEV_QUARNCORA))
    show("frequency ranges", svc.getUdRange(SN).RetData)
    show("setLoFreq", svc.setLoFreq(SN, 21000000))
    show("setRFFreq", svc.setRFFreq(SN, 28000000))
    show("LO / RF (kHz)", (svc.getLoFreq(SN).RetData, svc.getRFFreq(SN).RetData))
    show("LO out of range", svc.setLoFreq(SN, 25000001))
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
    show("setFastBeamConfig", svc.setFastBeamConfig(SN, FAST_BEAM))
    show("pattern memory entry 1", sim.fbs_memory[1])
    show("setFastParallelMode on", svc.setFastParallelMode(SN, True))
    show("syncFastBeamConfig", svc.syncFastBeamConfig(SN))
    print("instrument received (store commands counted):")
    stores = [line for line in sim.lines if line.startswith("BEAM_PATTERN_STORE_")
              and not line.startswith("BEAM_PATTERN_STORE_EN")]
    for line in sim.lines:
        if line not in stores:
            print("  " + line)
    print("  ... and %d store commands" % len(stores))
    svc.DeInitDev(SN)


def main():
    # Firmware recent enough for the fast-beam pattern memory.
    with QuarnCoraSim(fw_version="1.0.0.3") as sim, tempfile.TemporaryDirectory() as root:
        run(sim, ORVCoreService(working_root=root))


if __name__ == "__main__":
    main()
