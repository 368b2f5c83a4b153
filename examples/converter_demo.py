"""The main job with the up/down converter module: a simulated converter behind a stand-in
for the USB-SPI bridge package is found by the USB scan, set up through the facade, asked for
its frequency limits, set to a UD frequency that the harmonic check warns about, and read back
with its state. Its reference clock is then switched to an external reference, waiting for
the lock; with the external signal gone the same switch times out, and the module goes back
to its internal reference and puts it out at 100 MHz. The waits are real: about 3 s in all.
"""

import logging
import sys
import tempfile
from pathlib import Path

SIM = Path(__file__).resolve().parent.parent / "tests" / "sim"
sys.path.insert(0, str(SIM / "fake_ft4222"))  # the bridge package the library imports by name
sys.path.insert(0, str(SIM))

from ft4222._bench import bench  # noqa: E402
from orvcore.ORVCoreService import ORVCoreService  # noqa: E402
from orvcore.QEXPublic import DevInterface, RVMState, UD_REF  # noqa: E402

from fake_converter import FakeConverter  # noqa: E402


def run(converter, root):
    svc = ORVCoreService(working_root=root)
    found = svc.scanDevices(DevInterface.USB)
    print("USB scan:           ", found.RetCode.name, found.RetData)
    sn = found.RetData[0].split(",")[0]
    print("initDev:            ", svc.initDev(sn))
    print("capability (kHz):   ", svc.getUDFreqLimit(sn).RetData["UDFreq"])
    print("available (kHz):    ", svc.getUDFreqRange(sn).RetData["UDFreq"])
    print("injection LOs:      ", svc.getInjectionLO(sn, 28000000, 3000000).RetData)
    print("setUDFreq 24 GHz:   ", svc.setUDFreq(sn, 24000000, 27000000, 3000000))
    print("setUDFreq 25 GHz:   ", svc.setUDFreq(sn, 25000000, 28000000, 3000000))
    print("module LO (Hz):     ", converter.lo_freq)
    print("getUDFreq:          ", svc.getUDFreq(sn).RetData)
    reference(svc, sn, converter)
    converter.ref_lock = 17  # the reference clock drops out
    print("getUDState:         ", svc.getUDState(sn).RetData)
    print("lock states:        ", svc.getUDState(sn, RVMState.PLO_LOCK | RVMState.REF_LOCK,
                                                  True).RetData)
    svc.DeInitDev(sn)


def reference(svc, sn, converter):
    print("reference config:   ", svc.getRefConfig(sn).RetData)
    converter.unlock_polls = 2  # the module takes a moment to lock after a switch
    print("to external, wait:  ", svc.setRefSource(sn, UD_REF.EXTERNAL, 10000, timeout=2))
    print("reference status:   ", svc.getFullRefSourceStatus(sn).RetData)
    print("internal put out:   ", svc.getOutputReference(sn).RetData)
    converter.external_signal = False  # the external reference's cable is pulled
    print("to external, wait:  ", svc.setRefSource(sn, UD_REF.EXTERNAL, 10000, timeout=0.5))
    print("to internal, wait:  ", svc.setRefSource(sn, UD_REF.INTERNAL, timeout=2))
    print("internal put out:   ", svc.getOutputReference(sn).RetData)
    print("put out 100 MHz:    ", svc.setOutputReference(sn, True, 100000))
    print("reference status:   ", svc.getFullRefSourceStatus(sn).RetData)


def main():
    # The link traces every SPI transfer at info level; the demo shows the results instead.
    logging.getLogger("Comm").setLevel(logging.WARNING)
    converter = FakeConverter().attach(bench)
    bench.devices = [{"flags": 2, "type": 10, "id": 0x0403601C, "location": 17,
                      "serial": b"RVMA01", "description": b"RVM-4410", "handle": None}]
    with tempfile.TemporaryDirectory() as root:
        run(converter, root)


if __name__ == "__main__":
    main()
