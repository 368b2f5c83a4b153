"""The main job with the surface controller: a simulated controller on loopback with two
modules is initialised through the facade, which reads the controller's versions and the
description of its modules; then its network record is read and its gateway set, and two
patterns are stored in module 1's pattern memory, one of them loaded into the antenna.
A second controller, on newer firmware, carries a 2 x 2 surface of 28 GHz modules with module
2 mounted a quarter turn round: the surface is steered by angles and the patterns the modules
hold are read back.
"""

import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "sim"))

from orvcore.ORVCoreService import ORVCoreService  # noqa: E402
from orvcore.qexdev.device import QEXDevType  # noqa: E402
from ris_controller import RisController, module_record  # noqa: E402

SN = "RIS-24010001"
MODULES = {"1": module_record(28000, sn="RIS-M-0001", hw_ver="1.0"),
           "2": module_record(4700, sn="RIS-M-0002", hw_ver="0.9")}


def main():
    with RisController(fw="0.1.0.6", hw="1.0", modules=MODULES) as sim, \
            tempfile.TemporaryDirectory() as root:
        svc = ORVCoreService(working_root=root)
        print("initDev:        ", svc.initDev(SN, sim.host, QEXDevType.DEV_RIS_CONTROLLER))
        info = svc.getRISModuleInfo(SN)
        print("module info:    ", info.RetCode.name)
        for key, record in info.RetData.items():
            print("  module %s:" % key, record)
        net = svc.getNetInfo(SN)
        print("network:        ", net.RetCode.name, net.RetData)
        print("setGateway:     ", svc.setGateway(SN, "192.168.100.254"))
        print("gateway now:    ", svc.getNetInfo(SN).RetData["gateway"])
        print("bad subnet mask:", svc.setSubnetMsk(SN, "255.255.255.0\nERASE_PATTERN_ROM"))
        patterns = {"0": bytes(128).hex(), "1": (b"\xaa\x55" * 64).hex()}
        print("store patterns: ", svc.setMemoryPatterns(SN, patterns, module_number=1))
        print("load pattern 1: ", svc.applyMemoryPatternToAnt(SN, 1, module_number=1))
        print("loaded id:      ", svc.getLoadedId(SN).RetData)
        svc.DeInitDev(SN)
    steer_surface()


def rows_as_marks(pattern, rows=4):
    return ["".join("#" if state else "." for state in row) for row in pattern[:rows]]


def steer_surface():
    surface = {str(port): module_record(28000, sn="RIS-M-%04d" % port) for port in (1, 2, 3, 4)}
    with RisController(fw="1.0.0.0", hw="1.0", modules=surface) as sim, \
            tempfile.TemporaryDirectory() as root:
        svc = ORVCoreService(working_root=root)
        print()
        print("initDev:        ", svc.initDev(SN, sim.host, QEXDevType.DEV_RIS_CONTROLLER))
        incident = {"angle": (30, 0), "distance": 1.0}
        reflection = {"angle": (20, 45), "distance": 2.0}
        layout = {"central_freq_mhz": 28000, "module": [[1, 2], [3, 4]],
                  "module_rotate": {2: 90}}
        print("setRISAngle:    ", svc.setRISAngle(SN, incident, reflection, layout))
        read = svc.getRISPattern(SN, [[1, 2], [3, 4]])
        print("read back:      ", read.RetCode.name)
        for key, pattern in read.RetData.items():
            print("  module %s, first rows:" % key, " ".join(rows_as_marks(pattern)))
        svc.DeInitDev(SN)


if __name__ == "__main__":
    main()
