"""Scans the private test LAN through the service facade and initialises the instrument it
finds with a small driver, inside a test's network namespace; prints the outcome as JSON on
the last line.

    python facade_scan_job.py <working root> <device type of the simulated instrument>
"""

import json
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


def main():
    root, dev_type = sys.argv[1], int(sys.argv[2])
    testing.use_device_class(dev_type, "__main__", "SimInstrument")
    service = ORVCoreService(working_root=root)
    out = {"scan": result(service.scanDevices(DevInterface.LAN))}
    out["table"] = service.getScanInfo().RetData
    for sn in out["table"]:
        out["init"] = result(service.initDev(sn))
        identity = service.identity(sn)
        out["identity"] = result(identity)
        out["deinit"] = result(service.DeInitDev(sn))
    print(json.dumps(out))


if __name__ == "__main__":
    main()
