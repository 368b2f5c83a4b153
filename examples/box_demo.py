"""The main job with the up/down converter box: a simulated box on loopback is initialised
through the facade, set to a UD frequency, asked for its state string, and has its first
channel switched off, all by name with the serial number first.
"""

import logging
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "sim"))

from converter_box import ConverterBox  # noqa: E402
from orvcore.ORVCoreService import ORVCoreService  # noqa: E402
from orvcore.QEXPublic import UDState  # noqa: E402
from orvcore.qexdev.device import QEXDevType  # noqa: E402

SN = "UDB-24010001"


def show(label, ret):
    print("%-22s %s" % (label + ":", ret))


def run(box, svc):
    show("initDev", svc.initDev(SN, box.host, QEXDevType.DEV_UD_00E))
    show("setUDFreq 27 GHz", svc.setUDFreq(SN, 27000000, 28000000, 1000000))
    show("getUDFreq", svc.getUDFreq(SN).RetData)
    show("getUDState", svc.getUDState(SN).RetData)
    show("setUDState CH1 off", svc.setUDState(SN, 0, UDState.CH1).RetData)
    show("getUDState CH1", svc.getUDState(SN, UDState.CH1).RetData)
    show("queryStaticIP", svc.queryStaticIP(SN).RetData)
    show("getUDFreqLimit", svc.getUDFreqLimit(SN))
    print("box received:")
    for line in box.lines:
        print("  " + line)
    svc.DeInitDev(SN)


def main():
    # The TCP link traces every command at debug level; the demo shows the results instead.
    logging.getLogger("Comm").setLevel(logging.WARNING)
    with ConverterBox() as box, tempfile.TemporaryDirectory() as root:
        run(box, ORVCoreService(working_root=root))


if __name__ == "__main__":
    main()
