"""Scans the private test LAN through the service facade and initialises the instrument it
finds with a small driver, inside a test's network namespace; prints the outcome as JSON on
the last line.

    python facade_scan_job.py <working root> <device type of the simulated instrument> [scan-only]

The outcome also holds the facade's warnings; "scan-only" initialises nothing.
"""

import json
import logging
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from netns_guard import require_private_netns  # noqa: E402

require_private_netns()

from orvcore._orvcore import testing  # noqa: E402
from orvcore.ORVCoreService import ORVCoreService  # noqa: E402
from orvcore.QEXPublic import DevInterface  # noqa: E402
from orvcore.QEXUtils import RspType  # noqa: E402
from orvcore.qexdev.device import Device  # noqa: E402


class SimInstrument(Device):
    """Asks the simulated instrument for its identity."""

    def _initDevCmd(self):
        super()._initDevCmd()
        self._cmd_list["_qIdn"] = ("IDN?", RspType.RSP_STRING)

    def identity(self):
        return self._qIdn()


def result(ret):
    return {"code": ret.RetCode.name, "msg": ret.RetMsg, "data": ret.RetData}


class Warnings(logging.Handler):
    def __init__(self):
        super().__init__(logging.WARNING)
        self.seen = []

    def emit(self, record):
        self.seen.append(record.getMessage())


def main():
    root, dev_type = sys.argv[1], int(sys.argv[2])
    scan_only = sys.argv[3:] == ["scan-only"]
    testing.use_device_class(dev_type, "__main__", "SimInstrument")
    service = ORVCoreService(working_root=root)
    warnings = Warnings()
    logging.getLogger("ORVCoreService").addHandler(warnings)
    out = {"scan": result(service.scanDevices(DevInterface.LAN))}
    out["table"] = service.getScanInfo().RetData
    out["warnings"] = warnings.seen
    for sn in [] if scan_only else out["table"]:
        out["init"] = result(service.initDev(sn))
        identity = service.identity(sn)
        out["identity"] = result(identity)
        out["deinit"] = result(service.DeInitDev(sn))
    print(json.dumps(out))


if __name__ == "__main__":
    main()
